// ArchiveDecoder: the object behind a decoder handle. It reads an archive in one sequential pass on
// a worker thread, decodes each file through its stream chain and answers the decode parameters.
#ifndef KVARCHIV_DECODE_ARCHIVE_DECODER_H_
#define KVARCHIV_DECODE_ARCHIVE_DECODER_H_

#include <atomic>
#include <cstdint>

#include "base/local_string.h"
#include "base/win.h"
#include "kvarchiv/kvarchiv.h"

namespace kv {

class ArchiveDecoder {
 public:
  // Copies the archive path, of length bytes (0: up to its zero); nothing is opened.
  ArchiveDecoder(const char* path, DWORD length);

  ArchiveDecoder(const ArchiveDecoder&) = delete;
  ArchiveDecoder& operator=(const ArchiveDecoder&) = delete;

  // 0 when the path could not be copied (memory exhausted): such a decoder is not handed out.
  int HasArchivePath() const { return archivePath_.Get() != nullptr; }

  // Starts the worker unless one was started before; a nonzero wait blocks until it has left the
  // running state. The worker's handle, or null when there is none.
  HANDLE Start(int wait);
  // The state (KVARCHIVE_DECODER_*), with the current file's index and, once the file list is
  // loaded, its percentage and the overall percentage; a nonzero stop runs Stop first.
  DWORD GetStatus(int stop, WORD* filePercent, WORD* fileIndex, WORD* totalPercent);
  // Requests the worker to stop and waits for a running one.
  void Stop();

  // The decode parameters: 0, or the code of the failure.
  DWORD GetDecodeParam(DWORD param, DWORD index, void* buffer, DWORD* size);
  DWORD SetDecodeParam(DWORD param, DWORD index, const void* value, DWORD length);

  // Stops a running worker and frees everything the decoder holds; operator delete follows.
  void Release();

 private:
  LocalString archivePath_;
  std::atomic<uint32_t> state_;
  std::atomic<uint32_t> currentFile_;
  std::atomic<uint32_t> stopRequest_;
};

}  // namespace kv

#endif  // KVARCHIV_DECODE_ARCHIVE_DECODER_H_
