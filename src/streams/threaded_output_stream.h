// ThreadedOutputStream: hands what passes to the next stage on a thread of its own, so that the
// stages above and below it run on two cores and a file goes at the speed of the slower side.
// The caller's bytes are copied into a ring of kBlockCount blocks of kBlockBytes (the caller's
// buffer may be changed in place further down, and is the caller's again once Write returns);
// a block goes on when it is full and more input follows, or with the caller's final write (an
// empty final write goes on as an empty write of its own).
// The bytes and the final flag the next stage sees are the same as without this stage, cut into
// other pieces (of at most kPassBytes); the stages below give the same result for any cut.
// It is the observed stage without an observer: one ring, one thread.
#ifndef KVARCHIV_STREAMS_THREADED_OUTPUT_STREAM_H_
#define KVARCHIV_STREAMS_THREADED_OUTPUT_STREAM_H_

#include <cstdint>

#include "streams/observed_threaded_output_stream.h"

namespace kv {

class ThreadedOutputStream : public ObservedThreadedOutputStream {
 public:
  // The next stage is written at most this many bytes at once: the decompression stage takes less
  // than 64 KiB a write, also behind a decryption stage's holdback.
  static constexpr uint32_t kPassBytes = 32 * 1024;
  // Streams shorter than this are not worth a thread's start.
  static constexpr uint64_t kThreshold = 1024 * 1024;

  // Whether a stream of size bytes gets threaded stages: more than one thread is allowed
  // (ThreadCount) and size is at least kThreshold.
  static bool PaysFor(uint64_t size);

  // Takes a reference to next. The thread and the ring are made at the first write. Write copies
  // the bytes (waiting while the ring is full) and returns: consumed = length and done = 1. With
  // final, it waits until the next stage took everything, the final write included. A failure of
  // the next stage is returned, with its last error, by the write that finds it (a later one, at
  // the latest the final one) and by every write after it. When the thread or the ring cannot be
  // made, when the first write is already the final one, and after the final write, writes go to
  // the next stage directly, as without this stage. Released, it hands on what was taken and not
  // yet passed (unless the next stage failed), waits for the thread and releases the next stage.
  explicit ThreadedOutputStream(OutputStream* next) : ObservedThreadedOutputStream(nullptr, next, kPassBytes) {}

 protected:
  ~ThreadedOutputStream() override = default;
};

}  // namespace kv

#endif  // KVARCHIV_STREAMS_THREADED_OUTPUT_STREAM_H_
