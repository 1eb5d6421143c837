// ThreadedOutputStream: hands what passes to the next stage on a thread of its own, so that the
// stages above and below it run on two cores and a file goes at the speed of the slower side.
// The caller's bytes are copied into a ring of kBlockCount blocks of kBlockBytes (the caller's
// buffer may be changed in place further down, and is the caller's again once Write returns);
// a block goes on when it is full and more input follows, or with the caller's final write (an
// empty final write goes on as an empty write of its own).
// The bytes and the final flag the next stage sees are the same as without this stage, cut into
// other pieces (of at most kPassBytes); the stages below give the same result for any cut.
#ifndef KVARCHIV_STREAMS_THREADED_OUTPUT_STREAM_H_
#define KVARCHIV_STREAMS_THREADED_OUTPUT_STREAM_H_

#include <cstdint>

#include "base/win.h"
#include "streams/output_stream.h"

namespace kv {

class ThreadedOutputStream : public OutputStream {
 public:
  // Bytes per block and blocks in the ring: 1 MiB per stage, whatever the stream's length.
  static constexpr uint32_t kBlockBytes = 256 * 1024;
  static constexpr unsigned kBlockCount = 4;
  // The next stage is written at most this many bytes at once: the decompression stage takes less
  // than 64 KiB a write, also behind a decryption stage's holdback.
  static constexpr uint32_t kPassBytes = 32 * 1024;
  // Streams shorter than this are not worth a thread's start.
  static constexpr uint64_t kThreshold = 1024 * 1024;

  // Whether a stream of size bytes gets threaded stages: more than one thread is allowed
  // (ThreadCount) and size is at least kThreshold.
  static bool PaysFor(uint64_t size);

  // Takes a reference to next. The thread and the ring are made at the first write.
  explicit ThreadedOutputStream(OutputStream* next);

  // Copies the bytes (waiting while the ring is full) and returns: consumed = length and done = 1.
  // With final, waits until the next stage took everything, the final write included. A failure
  // of the next stage is returned, with its last error, by the write that finds it (a later one,
  // at the latest the final one) and by every write after it. When the thread or the ring cannot
  // be made, when the first write is already the final one, and after the final write, writes go
  // to the next stage directly, as without this stage.
  uint32_t Write(uint8_t* data, uint32_t length, uint32_t final, uint32_t* consumed, int* done) override;

 protected:
  // Hands on what was taken and not yet passed (unless the next stage failed), waits for the
  // thread and releases the next stage.
  ~ThreadedOutputStream() override;

 private:
  struct Block {
    uint8_t* data = nullptr;
    uint32_t length = 0;
    uint32_t final = 0;
  };

  // Makes the ring, the events and the thread; false leaves the stage passing writes directly.
  bool Start();
  // Queues the block being filled; the next one is filled after it is free again. 0, or the
  // next stage's failure.
  uint32_t Submit(uint32_t final);
  // Waits until the block at filling_ is free (passed on). 0, or the next stage's failure.
  uint32_t WaitForRoom();
  // Waits until every queued block was passed on; the next stage's status.
  uint32_t WaitForAll();
  // The next stage's failure with its last error set on this thread, or 0. Under the lock.
  uint32_t Failure();

  static unsigned __stdcall WorkerProc(void* self);
  void Work();

  OutputStream* next_;
  Block blocks_[kBlockCount];
  // Blocks queued so far; the one being filled is blocks_[filling_ % kBlockCount].
  uint64_t filling_;
  // Blocks passed on (or dropped after a failure) by the thread.
  uint64_t passed_;
  // Set by the first failure of the next stage, with its last error.
  uint32_t status_;
  DWORD lastError_;
  bool started_;
  bool direct_;
  bool stopping_;
  HANDLE worker_;
  // Guards filling_ (as the thread reads it), passed_, status_, lastError_ and stopping_.
  CRITICAL_SECTION lock_;
  // Auto reset: a block was queued, or the thread is to stop.
  HANDLE work_;
  // Auto reset: a block was passed on.
  HANDLE room_;
};

}  // namespace kv

#endif  // KVARCHIV_STREAMS_THREADED_OUTPUT_STREAM_H_
