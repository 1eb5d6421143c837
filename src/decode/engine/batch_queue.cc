/*
 * Hands batch pointers between threads through a locked ring whose two counters only grow; their
 * remainder by kRoom picks the slot, so the 33rd push uses slot 0 again.
 */
#include "decode/engine/batch_queue.h"

namespace kv {

BatchQueue::BatchQueue() : ring_{}, ready_(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {
  InitializeCriticalSection(&lock_);
}

BatchQueue::~BatchQueue() {
  if (ready_ != nullptr) CloseHandle(ready_);
  DeleteCriticalSection(&lock_);
}

void BatchQueue::Push(BodyBatch* batch) {
  EnterCriticalSection(&lock_);
  ring_[pushed_ % kRoom] = batch;
  ++pushed_;
  SetEvent(ready_);
  LeaveCriticalSection(&lock_);
}

BodyBatch* BatchQueue::Pop() {
  EnterCriticalSection(&lock_);
  // Checked again after every wake, because the event can still be set for a batch already taken.
  while (popped_ == pushed_) {
    LeaveCriticalSection(&lock_);
    WaitForSingleObject(ready_, INFINITE);
    EnterCriticalSection(&lock_);
  }
  BodyBatch* batch = ring_[popped_ % kRoom];
  ++popped_;
  LeaveCriticalSection(&lock_);
  return batch;
}

}  // namespace kv
