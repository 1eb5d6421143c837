// ObservedThreadedOutputStream: hands what passes to two stages on two threads of their own, in
// turn and without a copy between them: an observer that only reads the bytes (a hash, a CRC),
// then the next stage (the file). The caller's bytes are copied once into a ring of kBlockCount
// blocks of kBlockBytes; a block goes to the observer when it is full and more input follows, or
// with the caller's final write (an empty final write goes on as one of its own), and to the next
// stage once the observer is done with it. Both see the bytes and the final flag as without this
// stage, cut into whole blocks (for the next stage, into pieces of at most the pass size).
// A failure is reported as one thread meets it: the next stage never sees a block the observer
// failed on or after, so a failure of the next stage is the earlier one and wins; the observer's
// is reported once the next stage took every block before it.
#ifndef KVARCHIV_STREAMS_OBSERVED_THREADED_OUTPUT_STREAM_H_
#define KVARCHIV_STREAMS_OBSERVED_THREADED_OUTPUT_STREAM_H_

#include <cstdint>

#include "base/win.h"
#include "streams/output_stream.h"

namespace kv {

class ObservedThreadedOutputStream : public OutputStream {
 public:
  static constexpr uint32_t kBlockBytes = 256 * 1024;
  static constexpr unsigned kBlockCount = 4;

  // Takes a reference to observer (which must not change the bytes; what it passes on is not
  // used) and to next. The threads and the ring are made at the first write.
  ObservedThreadedOutputStream(OutputStream* observer, OutputStream* next);

  // Copies the bytes (waiting while the ring is full) and returns: consumed = length and done = 1.
  // With final, waits until both stages took everything. A failure is returned, with its last
  // error, by the write that finds it settled (at the latest the final one) and by every write
  // after it. When the threads or the ring cannot be made, when the first write is already the
  // final one, and after the final write, writes go to the observer and then the next stage
  // directly, as without this stage.
  uint32_t Write(uint8_t* data, uint32_t length, uint32_t final, uint32_t* consumed, int* done) override;

 protected:
  // observer null: the next stage alone, on one thread. The next stage is written at most
  // passBytes at once.
  ObservedThreadedOutputStream(OutputStream* observer, OutputStream* next, uint32_t passBytes);
  // Hands on what was taken and not yet passed (unless a stage failed), waits for the threads and
  // releases both stages.
  ~ObservedThreadedOutputStream() override;

 private:
  struct Block {
    uint8_t* data = nullptr;
    uint32_t length = 0;
    uint32_t final = 0;
  };

  bool Start();
  // Queues the block being filled. 0, or a settled failure.
  uint32_t Submit(uint32_t final);
  // Waits until the block at filling_ is free again. 0, or a settled failure.
  uint32_t WaitForRoom();
  // Waits until every queued block went through both stages and ends the threads; the status.
  uint32_t WaitForAll();
  // The failure to report now, with its last error set on this thread, or 0. Under the lock.
  uint32_t Failure();
  // Wakes both threads (under the lock).
  void WakeBoth();
  // Writes to the observer, then to the next stage, on the caller's thread.
  uint32_t WriteDirect(uint8_t* data, uint32_t length, uint32_t final);

  static unsigned __stdcall ObserverProc(void* self);
  static unsigned __stdcall NextProc(void* self);
  void Observe();
  void PassOn();

  OutputStream* observer_;
  OutputStream* next_;
  const uint32_t passBytes_;
  Block blocks_[kBlockCount];
  // Blocks queued; blocks the observer is done with; blocks the next stage is done with.
  uint64_t filling_;
  uint64_t observed_;
  uint64_t passed_;
  // The observer's first failure, the block it failed on and its last error; the same for the
  // next stage.
  uint32_t observerStatus_;
  uint64_t observerFailedAt_;
  DWORD observerError_;
  uint32_t nextStatus_;
  DWORD nextError_;
  bool started_;
  bool direct_;
  bool stopping_;
  HANDLE observerThread_;
  HANDLE nextThread_;
  // Guards the counters, the failures and stopping_.
  CRITICAL_SECTION lock_;
  // Auto reset: a block was queued (for the observer), a block was observed (for the next
  // stage), a block was passed (for the caller).
  HANDLE queued_;
  HANDLE observed_event_;
  HANDLE room_;
};

}  // namespace kv

#endif  // KVARCHIV_STREAMS_OBSERVED_THREADED_OUTPUT_STREAM_H_
