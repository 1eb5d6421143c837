// ArchiveWriteback: writes the archive to the disk on a thread of its own while the archive is
// still being made, so that the flush before the archive takes its name finds little left to
// write instead of the whole archive. Every kEveryBytes handed to the file, the thread flushes
// it; the writers never wait for it. A failed flush is kept, and the archive
// must then not be committed (a later flush need not report what an earlier one found).
#ifndef KVARCHIV_ENCODE_ARCHIVE_WRITEBACK_H_
#define KVARCHIV_ENCODE_ARCHIVE_WRITEBACK_H_

#include <atomic>
#include <cstdint>

#include "base/win.h"
#include "streams/write_observer.h"

namespace kv {

class ArchiveWriteback : public WriteObserver {
 public:
  // Bytes handed to the file between two flushes.
  static constexpr uint64_t kEveryBytes = 16u << 20;

  // file stays the caller's and must stay open until Stop (or the destructor) returned. Nothing
  // runs until Start.
  explicit ArchiveWriteback(HANDLE file);
  ~ArchiveWriteback();
  ArchiveWriteback(const ArchiveWriteback&) = delete;
  ArchiveWriteback& operator=(const ArchiveWriteback&) = delete;

  // Starts the thread; false (and nothing ever flushed here) when it cannot be made.
  bool Start();
  // n more bytes were handed to the file (any thread): asks for a flush each time the count
  // passes a multiple of kEveryBytes.
  void Wrote(uint64_t n) override;
  // Waits for a flush under way and ends the thread. 0, or the first failed flush's code.
  DWORD Stop();

 private:
  static unsigned __stdcall WorkerProc(void* self);
  void Work();

  HANDLE file_;
  HANDLE worker_;
  // Auto reset: a flush is asked for, or the thread is to stop.
  HANDLE wake_;
  std::atomic<uint64_t> done_;
  std::atomic<bool> stopping_;
  // The first failed flush's code; read once the thread ended.
  DWORD failure_;
};

}  // namespace kv

#endif  // KVARCHIV_ENCODE_ARCHIVE_WRITEBACK_H_
