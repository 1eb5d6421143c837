#include "encode/archive_encoder.h"

#include "format/percent.h"

namespace kv {

ArchiveEncoder::ArchiveEncoder(const EncoderSettings* settings, const void* keyMaterial)
    : cancel_(0),
      state_(KVARCHIVE_ENCODER_CREATED),
      index_(0),
      totalSize_(0),
      currentSize_(0),
      currentDone_(0),
      totalDone_(0) {
  // Copying the records comes with the encoding: until then the encoder has nothing to encode with.
  (void)settings;
  (void)keyMaterial;
}

ArchiveEncoder::~ArchiveEncoder() = default;

BOOL ArchiveEncoder::AddFile(const char* path) {
  (void)path;
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return FALSE;
}

BOOL ArchiveEncoder::EncodeToFile(const char* archivePath) {
  (void)archivePath;
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return FALSE;
}

DWORD ArchiveEncoder::GetStatus(int cancel, WORD* currentPercent, WORD* index, WORD* totalPercent) {
  if (cancel != 0) RequestCancel();
  const uint32_t state = state_.load();
  *index = static_cast<WORD>(index_.load());
  if (state == KVARCHIVE_ENCODER_DONE) {
    *currentPercent = 100;
    *totalPercent = 100;
  } else {
    *currentPercent = static_cast<WORD>(Percent(currentDone_.load(), currentSize_.load()));
    *totalPercent = static_cast<WORD>(Percent(totalDone_.load(), totalSize_.load()));
  }
  return state;
}

void ArchiveEncoder::RequestCancel() {
  // No worker is ever started yet, so there is none to wait for.
  cancel_ = 1;
}

}  // namespace kv
