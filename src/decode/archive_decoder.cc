#include "decode/archive_decoder.h"

namespace kv {

ArchiveDecoder::ArchiveDecoder(const char* path, DWORD length)
    : state_(KVARCHIVE_DECODER_CREATED), currentFile_(0), stopRequest_(0) {
  archivePath_.AssignLimited(path, length);
}

HANDLE ArchiveDecoder::Start(int wait) {
  (void)wait;
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return nullptr;
}

DWORD ArchiveDecoder::GetStatus(int stop, WORD* filePercent, WORD* fileIndex, WORD* totalPercent) {
  if (stop != 0) Stop();
  *fileIndex = static_cast<WORD>(currentFile_.load());
  const uint32_t state = state_.load();
  if (state == KVARCHIVE_DECODER_FINISHED) {
    *filePercent = 100;
    *totalPercent = 100;
  }
  // Otherwise the percentages come from the file decoders, which only a loaded file list creates.
  return state;
}

void ArchiveDecoder::Stop() {
  // No worker is ever started yet, so there is none to wait for.
  stopRequest_ = 1;
}

DWORD ArchiveDecoder::GetDecodeParam(DWORD param, DWORD index, void* buffer, DWORD* size) {
  (void)param;
  (void)index;
  (void)buffer;
  (void)size;
  return ERROR_CALL_NOT_IMPLEMENTED;
}

DWORD ArchiveDecoder::SetDecodeParam(DWORD param, DWORD index, const void* value, DWORD length) {
  (void)param;
  (void)index;
  (void)value;
  (void)length;
  return ERROR_CALL_NOT_IMPLEMENTED;
}

void ArchiveDecoder::Release() {
  if (state_.load() == KVARCHIVE_DECODER_RUNNING) Stop();
  archivePath_.Release();
}

}  // namespace kv
