#include "encode/archive_writeback.h"

#include "base/log_messages.h"

namespace kv {

ArchiveWriteback::ArchiveWriteback(HANDLE file)
    : file_(file), worker_(nullptr), wake_(nullptr), done_(0), stopping_(false), failure_(0) {}

ArchiveWriteback::~ArchiveWriteback() {
  Stop();
  if (wake_ != nullptr) CloseHandle(wake_);
}

bool ArchiveWriteback::Start() {
  wake_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (wake_ == nullptr) return false;
  unsigned id = 0;
  worker_ = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, &WorkerProc, this, 0, &id));
  return worker_ != nullptr;
}

void ArchiveWriteback::Wrote(uint64_t n) {
  if (worker_ == nullptr || n == 0) return;
  const uint64_t before = done_.fetch_add(n);
  if ((before + n) / kEveryBytes != before / kEveryBytes) SetEvent(wake_);
}

DWORD ArchiveWriteback::Stop() {
  if (worker_ != nullptr) {
    stopping_ = true;
    SetEvent(wake_);
    WaitForSingleObject(worker_, INFINITE);
    CloseHandle(worker_);
    worker_ = nullptr;
  }
  return failure_;
}

unsigned __stdcall ArchiveWriteback::WorkerProc(void* self) {
  static_cast<ArchiveWriteback*>(self)->Work();
  return 0;
}

void ArchiveWriteback::Work() {
  uint64_t served = 0;
  for (;;) {
    WaitForSingleObject(wake_, INFINITE);
    // Every flush asked for before the stop runs, also when both came with one wake.
    for (uint64_t asked = done_.load() / kEveryBytes; asked != served; asked = done_.load() / kEveryBytes) {
      served = asked;
      // What the writer handed the system so far goes to the disk meanwhile; what it writes
      // during the flush waits for the next one or the final one.
      if (failure_ == 0 && !FlushFileBuffers(file_)) {
        failure_ = GetLastError();
        if (failure_ == 0) failure_ = ERROR_WRITE_FAULT;
        KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, kMsgFileWriteFailed, static_cast<unsigned>(failure_));
      }
    }
    if (stopping_) break;
  }
}

}  // namespace kv
