#include "streams/threaded_output_stream.h"

#include <cstring>
#include <new>

#include <openssl/crypto.h>

#include "base/thread_count.h"

namespace kv {

bool ThreadedOutputStream::PaysFor(uint64_t size) { return size >= kThreshold && ThreadCount() > 1; }

ThreadedOutputStream::ThreadedOutputStream(OutputStream* next)
    : next_(Hold(next)),
      filling_(0),
      passed_(0),
      status_(0),
      lastError_(0),
      started_(false),
      direct_(false),
      stopping_(false),
      worker_(nullptr),
      work_(nullptr),
      room_(nullptr) {
  InitializeCriticalSection(&lock_);
}

ThreadedOutputStream::~ThreadedOutputStream() {
  if (worker_ != nullptr) {
    EnterCriticalSection(&lock_);
    // What the caller was told was taken reaches the next stage, as it would without this stage.
    Block& block = blocks_[filling_ % kBlockCount];
    if (status_ == 0 && block.length != 0) {
      block.final = 0;
      ++filling_;
    }
    stopping_ = true;
    SetEvent(work_);
    LeaveCriticalSection(&lock_);
    WaitForSingleObject(worker_, INFINITE);
    CloseHandle(worker_);
  }
  if (work_ != nullptr) CloseHandle(work_);
  if (room_ != nullptr) CloseHandle(room_);
  for (Block& block : blocks_) {
    // Below a decryption stage the blocks held content in the clear.
    if (block.data != nullptr) OPENSSL_cleanse(block.data, kBlockBytes);
    delete[] block.data;
  }
  DeleteCriticalSection(&lock_);
  Drop(next_);
}

bool ThreadedOutputStream::Start() {
  for (Block& block : blocks_) {
    block.data = new (std::nothrow) uint8_t[kBlockBytes];
    if (block.data == nullptr) return false;
  }
  work_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  room_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (work_ == nullptr || room_ == nullptr) return false;
  unsigned id = 0;
  worker_ = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, &WorkerProc, this, 0, &id));
  return worker_ != nullptr;
}

unsigned __stdcall ThreadedOutputStream::WorkerProc(void* self) {
  static_cast<ThreadedOutputStream*>(self)->Work();
  return 0;
}

void ThreadedOutputStream::Work() {
  EnterCriticalSection(&lock_);
  for (;;) {
    if (passed_ == filling_) {
      if (stopping_) break;
      LeaveCriticalSection(&lock_);
      WaitForSingleObject(work_, INFINITE);
      EnterCriticalSection(&lock_);
      continue;
    }
    const Block& block = blocks_[passed_ % kBlockCount];
    // After a failure the rest is dropped: the next stage is not written again.
    const bool skip = status_ != 0;
    LeaveCriticalSection(&lock_);
    uint32_t status = 0;
    DWORD error = 0;
    if (!skip) {
      SetLastError(0);
      uint32_t at = 0;
      do {
        const uint32_t piece = block.length - at < kPassBytes ? block.length - at : kPassBytes;
        const bool last = at + piece == block.length;
        status = Pass(next_, block.data + at, piece, last ? block.final : 0);
        at += piece;
      } while (status == 0 && at < block.length);
      if (status != 0) error = GetLastError();
    }
    EnterCriticalSection(&lock_);
    if (status != 0 && status_ == 0) {
      status_ = status;
      lastError_ = error;
    }
    ++passed_;
    SetEvent(room_);
  }
  LeaveCriticalSection(&lock_);
}

uint32_t ThreadedOutputStream::Failure() {
  if (status_ != 0 && lastError_ != 0) SetLastError(lastError_);
  return status_;
}

uint32_t ThreadedOutputStream::Submit(uint32_t final) {
  blocks_[filling_ % kBlockCount].final = final;
  EnterCriticalSection(&lock_);
  ++filling_;
  SetEvent(work_);
  const uint32_t status = Failure();
  LeaveCriticalSection(&lock_);
  return status;
}

uint32_t ThreadedOutputStream::WaitForRoom() {
  EnterCriticalSection(&lock_);
  while (filling_ - passed_ >= kBlockCount && status_ == 0) {
    LeaveCriticalSection(&lock_);
    WaitForSingleObject(room_, INFINITE);
    EnterCriticalSection(&lock_);
  }
  const uint32_t status = Failure();
  LeaveCriticalSection(&lock_);
  if (status == 0) blocks_[filling_ % kBlockCount].length = 0;
  return status;
}

uint32_t ThreadedOutputStream::WaitForAll() {
  EnterCriticalSection(&lock_);
  while (passed_ != filling_) {
    LeaveCriticalSection(&lock_);
    WaitForSingleObject(room_, INFINITE);
    EnterCriticalSection(&lock_);
  }
  stopping_ = true;
  SetEvent(work_);
  const uint32_t status = Failure();
  LeaveCriticalSection(&lock_);
  // The stream is over: the thread is not kept waiting for writes that come no more.
  WaitForSingleObject(worker_, INFINITE);
  CloseHandle(worker_);
  worker_ = nullptr;
  return status;
}

uint32_t ThreadedOutputStream::Write(uint8_t* data, uint32_t length, uint32_t final, uint32_t* consumed, int* done) {
  if (!started_) {
    started_ = true;
    // A stream that is over with its first write gains nothing from a thread.
    direct_ = final != 0 || !Start();
  }
  if (direct_) {
    // No thread runs now (it could not start, or the stream ended): the next stage is the caller's.
    if (status_ != 0) return Failure();
    if (next_ != nullptr) return next_->Write(data, length, final, consumed, done);
    if (consumed != nullptr) *consumed = length;
    if (done != nullptr) *done = 1;
    return 0;
  }
  EnterCriticalSection(&lock_);
  uint32_t status = Failure();
  LeaveCriticalSection(&lock_);
  const uint8_t* from = data;
  uint32_t left = length;
  while (status == 0 && left > 0) {
    Block& block = blocks_[filling_ % kBlockCount];
    // A full block goes on only once more input follows, so the final flag rides on the last bytes.
    if (block.length == kBlockBytes) {
      status = Submit(0);
      if (status == 0) status = WaitForRoom();
      continue;
    }
    const uint32_t take = left < kBlockBytes - block.length ? left : kBlockBytes - block.length;
    std::memcpy(block.data + block.length, from, take);
    block.length += take;
    from += take;
    left -= take;
  }
  if (final != 0) {
    // An empty final write stays one of its own: some stages finish only on such a write.
    if (status == 0 && length == 0 && blocks_[filling_ % kBlockCount].length != 0) {
      status = Submit(0);
      if (status == 0) status = WaitForRoom();
    }
    if (status == 0) status = Submit(final);
    // Even after a failure: once the final write returns, nothing runs below this stage.
    const uint32_t all = WaitForAll();
    if (status == 0) status = all;
    direct_ = true;
  }
  if (status != 0) return status;
  if (consumed != nullptr) *consumed = length;
  if (done != nullptr) *done = 1;
  return 0;
}

}  // namespace kv
