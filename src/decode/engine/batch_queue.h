// BatchQueue: batches of a body handed from one thread to another in order. Push never waits: the
// writers that fill batches make only a few each, so a queue never holds more than it has room for.
#ifndef KVARCHIV_DECODE_ENGINE_BATCH_QUEUE_H_
#define KVARCHIV_DECODE_ENGINE_BATCH_QUEUE_H_

#include <cstdint>
#include <vector>

#include "base/binary_data.h"
#include "base/win.h"

namespace kv {

class BatchQueue;

// Consecutive pieces of a body (each the content of one chunk as a single thread handles it).
struct BodyBatch {
  ArcBinaryData bytes;
  // Where each piece ends in bytes; a piece may be empty.
  std::vector<uint32_t> ends;
  // Its last piece is the body's last chunk.
  bool last = false;
  // No batch follows: the threads that see it end.
  bool end = false;
  // Where the batch goes back to once used.
  BatchQueue* home = nullptr;

  void Clear() {
    bytes.ResetLength();
    ends.clear();
    last = false;
    end = false;
  }
};

class BatchQueue {
 public:
  // The most batches a queue holds at once.
  static constexpr unsigned kRoom = 32;

  BatchQueue();
  ~BatchQueue();
  BatchQueue(const BatchQueue&) = delete;
  BatchQueue& operator=(const BatchQueue&) = delete;

  // false when the queue's event could not be made: it must not be used then.
  bool Ready() const { return ready_ != nullptr; }
  void Push(BodyBatch* batch);
  // Waits for the next batch.
  BodyBatch* Pop();

 private:
  BodyBatch* ring_[kRoom];
  uint64_t pushed_ = 0;
  uint64_t popped_ = 0;
  CRITICAL_SECTION lock_;
  // Auto reset: a batch was pushed (one thread waits on a queue).
  HANDLE ready_;
};

}  // namespace kv

#endif  // KVARCHIV_DECODE_ENGINE_BATCH_QUEUE_H_
