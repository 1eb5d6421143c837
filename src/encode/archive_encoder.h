// ArchiveEncoder: the object behind an encoder handle. It takes the encoding settings and key
// material, collects the files to pack, writes the archive on a worker thread and reports progress.
#ifndef KVARCHIV_ENCODE_ARCHIVE_ENCODER_H_
#define KVARCHIV_ENCODE_ARCHIVE_ENCODER_H_

#include <atomic>
#include <cstdint>

#include "base/win.h"
#include "kvarchiv/kvarchiv.h"

namespace kv {

class ArchiveEncoder {
 public:
  // Takes over the settings and the key material of the settings' mode; the object exists even
  // when they cannot be taken over, and then refuses to add files or to encode.
  ArchiveEncoder(const EncoderSettings* settings, const void* keyMaterial);
  virtual ~ArchiveEncoder();

  ArchiveEncoder(const ArchiveEncoder&) = delete;
  ArchiveEncoder& operator=(const ArchiveEncoder&) = delete;

  // Appends a file to pack. FALSE with the reason as last error.
  BOOL AddFile(const char* path);
  // Writes the archive start and starts the worker. FALSE with the reason as last error.
  BOOL EncodeToFile(const char* archivePath);
  // The state (KVARCHIVE_ENCODER_*), with the current file's percentage, its index and the overall
  // percentage; a nonzero cancel runs RequestCancel first.
  DWORD GetStatus(int cancel, WORD* currentPercent, WORD* index, WORD* totalPercent);
  // Sets the cancel flag, which the worker reads before each file and block.
  void RequestCancel();

 private:
  std::atomic<uint32_t> cancel_;
  std::atomic<uint32_t> state_;
  std::atomic<uint32_t> index_;
  // Progress of the current file and of the whole archive, in bytes.
  std::atomic<uint64_t> totalSize_;
  std::atomic<uint64_t> currentSize_;
  std::atomic<uint64_t> currentDone_;
  std::atomic<uint64_t> totalDone_;
};

}  // namespace kv

#endif  // KVARCHIV_ENCODE_ARCHIVE_ENCODER_H_
