#include "streams/observed_threaded_output_stream.h"

#include <cstring>
#include <initializer_list>
#include <new>

#include <openssl/crypto.h>

namespace kv {

ObservedThreadedOutputStream::ObservedThreadedOutputStream(OutputStream* observer, OutputStream* next)
    : ObservedThreadedOutputStream(observer, next, kBlockBytes) {}

ObservedThreadedOutputStream::ObservedThreadedOutputStream(OutputStream* observer, OutputStream* next,
                                                           uint32_t passBytes)
    : observer_(Hold(observer)),
      next_(Hold(next)),
      passBytes_(passBytes),
      filling_(0),
      observed_(0),
      passed_(0),
      observerStatus_(0),
      observerFailedAt_(0),
      observerError_(0),
      nextStatus_(0),
      nextError_(0),
      started_(false),
      direct_(false),
      stopping_(false),
      observerThread_(nullptr),
      nextThread_(nullptr),
      queued_(nullptr),
      observed_event_(nullptr),
      room_(nullptr) {
  InitializeCriticalSection(&lock_);
}

ObservedThreadedOutputStream::~ObservedThreadedOutputStream() {
  if (observerThread_ != nullptr || nextThread_ != nullptr) {
    EnterCriticalSection(&lock_);
    // What the caller was told was taken reaches both stages, as it would without this stage.
    Block& block = blocks_[filling_ % kBlockCount];
    if (observerStatus_ == 0 && nextStatus_ == 0 && block.length != 0) {
      block.final = 0;
      ++filling_;
      if (observer_ == nullptr) observed_ = filling_;
    }
    stopping_ = true;
    WakeBoth();
    LeaveCriticalSection(&lock_);
    for (HANDLE thread : {observerThread_, nextThread_}) {
      if (thread == nullptr) continue;
      WaitForSingleObject(thread, INFINITE);
      CloseHandle(thread);
    }
  }
  for (HANDLE event : {queued_, observed_event_, room_}) {
    if (event != nullptr) CloseHandle(event);
  }
  for (Block& block : blocks_) {
    // Below a decryption stage the blocks held content in the clear.
    if (block.data != nullptr) OPENSSL_cleanse(block.data, kBlockBytes);
    delete[] block.data;
  }
  DeleteCriticalSection(&lock_);
  Drop(observer_);
  Drop(next_);
}

bool ObservedThreadedOutputStream::Start() {
  for (Block& block : blocks_) {
    block.data = new (std::nothrow) uint8_t[kBlockBytes];
    if (block.data == nullptr) return false;
  }
  if (observer_ != nullptr) queued_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  observed_event_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  room_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if ((observer_ != nullptr && queued_ == nullptr) || observed_event_ == nullptr || room_ == nullptr) return false;
  unsigned id = 0;
  if (observer_ != nullptr) {
    observerThread_ = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, &ObserverProc, this, 0, &id));
    if (observerThread_ == nullptr) return false;
  }
  nextThread_ = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, &NextProc, this, 0, &id));
  // Without its partner the observer thread has nothing to hand on to: it is stopped (nothing
  // was queued yet) and the stage passes writes directly.
  if (nextThread_ == nullptr && observerThread_ != nullptr) {
    EnterCriticalSection(&lock_);
    stopping_ = true;
    SetEvent(queued_);
    LeaveCriticalSection(&lock_);
    WaitForSingleObject(observerThread_, INFINITE);
    CloseHandle(observerThread_);
    observerThread_ = nullptr;
    stopping_ = false;
  }
  return nextThread_ != nullptr;
}

void ObservedThreadedOutputStream::WakeBoth() {
  if (queued_ != nullptr) SetEvent(queued_);
  SetEvent(observed_event_);
}

unsigned __stdcall ObservedThreadedOutputStream::ObserverProc(void* self) {
  static_cast<ObservedThreadedOutputStream*>(self)->Observe();
  return 0;
}

unsigned __stdcall ObservedThreadedOutputStream::NextProc(void* self) {
  static_cast<ObservedThreadedOutputStream*>(self)->PassOn();
  return 0;
}

void ObservedThreadedOutputStream::Observe() {
  EnterCriticalSection(&lock_);
  for (;;) {
    if (observed_ == filling_) {
      if (stopping_) break;
      LeaveCriticalSection(&lock_);
      WaitForSingleObject(queued_, INFINITE);
      EnterCriticalSection(&lock_);
      continue;
    }
    const Block& block = blocks_[observed_ % kBlockCount];
    // After a failure of either stage the rest is dropped.
    const bool skip = observerStatus_ != 0 || nextStatus_ != 0;
    LeaveCriticalSection(&lock_);
    uint32_t status = 0;
    DWORD error = 0;
    if (!skip) {
      SetLastError(0);
      status = Pass(observer_, block.data, block.length, block.final);
      if (status != 0) error = GetLastError();
    }
    EnterCriticalSection(&lock_);
    if (status != 0 && observerStatus_ == 0) {
      observerStatus_ = status;
      observerError_ = error;
      observerFailedAt_ = observed_;
    }
    ++observed_;
    SetEvent(observed_event_);
  }
  LeaveCriticalSection(&lock_);
}

void ObservedThreadedOutputStream::PassOn() {
  EnterCriticalSection(&lock_);
  for (;;) {
    if (passed_ == observed_) {
      if (stopping_ && passed_ == filling_) break;
      LeaveCriticalSection(&lock_);
      WaitForSingleObject(observed_event_, INFINITE);
      EnterCriticalSection(&lock_);
      continue;
    }
    const Block& block = blocks_[passed_ % kBlockCount];
    // Nothing the observer failed on, or anything after it, reaches the next stage.
    const bool skip = nextStatus_ != 0 || (observerStatus_ != 0 && passed_ >= observerFailedAt_);
    LeaveCriticalSection(&lock_);
    uint32_t status = 0;
    DWORD error = 0;
    if (!skip) {
      SetLastError(0);
      uint32_t at = 0;
      do {
        const uint32_t piece = block.length - at < passBytes_ ? block.length - at : passBytes_;
        const bool last = at + piece == block.length;
        status = Pass(next_, block.data + at, piece, last ? block.final : 0);
        at += piece;
      } while (status == 0 && at < block.length);
      if (status != 0) error = GetLastError();
    }
    EnterCriticalSection(&lock_);
    if (status != 0 && nextStatus_ == 0) {
      nextStatus_ = status;
      nextError_ = error;
    }
    ++passed_;
    SetEvent(room_);
  }
  LeaveCriticalSection(&lock_);
}

uint32_t ObservedThreadedOutputStream::Failure() {
  if (nextStatus_ != 0) {
    if (nextError_ != 0) SetLastError(nextError_);
    return nextStatus_;
  }
  // The observer's failure stands once the next stage is done with every block before it.
  if (observerStatus_ != 0 && passed_ >= observerFailedAt_) {
    if (observerError_ != 0) SetLastError(observerError_);
    return observerStatus_;
  }
  return 0;
}

uint32_t ObservedThreadedOutputStream::Submit(uint32_t final) {
  blocks_[filling_ % kBlockCount].final = final;
  EnterCriticalSection(&lock_);
  ++filling_;
  if (observer_ != nullptr) {
    SetEvent(queued_);
  } else {
    // Without an observer a block is the next stage's at once.
    observed_ = filling_;
    SetEvent(observed_event_);
  }
  const uint32_t status = Failure();
  LeaveCriticalSection(&lock_);
  return status;
}

uint32_t ObservedThreadedOutputStream::WaitForRoom() {
  EnterCriticalSection(&lock_);
  uint32_t status = Failure();
  while (filling_ - passed_ >= kBlockCount && status == 0) {
    LeaveCriticalSection(&lock_);
    WaitForSingleObject(room_, INFINITE);
    EnterCriticalSection(&lock_);
    status = Failure();
  }
  LeaveCriticalSection(&lock_);
  if (status == 0) blocks_[filling_ % kBlockCount].length = 0;
  return status;
}

uint32_t ObservedThreadedOutputStream::WaitForAll() {
  EnterCriticalSection(&lock_);
  while (passed_ != filling_) {
    LeaveCriticalSection(&lock_);
    WaitForSingleObject(room_, INFINITE);
    EnterCriticalSection(&lock_);
  }
  stopping_ = true;
  WakeBoth();
  const uint32_t status = Failure();
  LeaveCriticalSection(&lock_);
  // The stream is over: the threads are not kept waiting for writes that come no more.
  for (HANDLE* thread : {&observerThread_, &nextThread_}) {
    if (*thread == nullptr) continue;
    WaitForSingleObject(*thread, INFINITE);
    CloseHandle(*thread);
    *thread = nullptr;
  }
  return status;
}

uint32_t ObservedThreadedOutputStream::WriteDirect(uint8_t* data, uint32_t length, uint32_t final) {
  uint32_t status = Pass(observer_, data, length, final);
  if (status == 0) status = Pass(next_, data, length, final);
  return status;
}

uint32_t ObservedThreadedOutputStream::Write(uint8_t* data, uint32_t length, uint32_t final, uint32_t* consumed,
                                             int* done) {
  if (!started_) {
    started_ = true;
    // A stream that is over with its first write gains nothing from threads.
    direct_ = final != 0 || !Start();
  }
  uint32_t status = 0;
  if (direct_) {
    // No thread runs now (they could not start, or the stream ended): the stages are the caller's.
    status = Failure();
    if (status == 0) status = WriteDirect(data, length, final);
  } else {
    EnterCriticalSection(&lock_);
    status = Failure();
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
  }
  if (status != 0) return status;
  if (consumed != nullptr) *consumed = length;
  if (done != nullptr) *done = 1;
  return 0;
}

}  // namespace kv
