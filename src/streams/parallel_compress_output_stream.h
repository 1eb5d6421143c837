// ParallelCompressOutputStream: compresses what passes into one zlib stream at level 3, on several
// threads. The input is cut into blocks of kBlockSize bytes; each block is deflated on its own,
// primed with the 32 KiB before it and ended with a sync flush (the last one finishes the stream),
// and the pieces are passed on in order behind one zlib header, with the Adler-32 of the whole input
// as the trailer. The blocks, not the threads, decide the bytes: any thread count gives the same
// stream. At most two blocks per thread are in flight, so memory stays about 1 MiB per thread.
#ifndef KVARCHIV_STREAMS_PARALLEL_COMPRESS_OUTPUT_STREAM_H_
#define KVARCHIV_STREAMS_PARALLEL_COMPRESS_OUTPUT_STREAM_H_

#include <cstdint>

#include "base/binary_data.h"
#include "base/win.h"
#include "streams/block_deflater.h"
#include "streams/output_stream.h"

namespace kv {

class ParallelCompressOutputStream : public OutputStream {
 public:
  // Input bytes per block.
  static constexpr uint32_t kBlockSize = 128 * 1024;

  // threads: how many may compress at once; 1 compresses on the caller's thread alone. Threads are
  // started when the input first outgrows one block.
  ParallelCompressOutputStream(OutputStream* next, unsigned threads);

  // Takes the bytes (any length) and passes compressed blocks on with final 0 as they are done, in
  // order; with final, compresses the rest, passes the stream's end on with final and waits for
  // every block. consumed = length and done = 1 on success. Failures, also set as last error:
  // 0xC0ED0079 (memory for a block, a block failed: message 81; a write after the end) and 0xC0ED007A
  // (the last block failed: message 82). A failed stage fails every later write.
  uint32_t Write(uint8_t* data, uint32_t length, uint32_t final, uint32_t* consumed, int* done) override;

 protected:
  // Stops the threads (blocks being compressed are finished, queued ones dropped) and waits for them.
  ~ParallelCompressOutputStream() override;

 private:
  enum class JobState { kFree, kFilling, kQueued, kWorking, kDone };

  // One block: the 32 KiB before it and its own bytes in one buffer, and what deflate made of it.
  struct Job {
    BinaryData input;
    uint32_t dictionary_length = 0;
    uint32_t length = 0;
    bool last = false;
    uint64_t number = 0;
    BinaryData output;
    uint32_t adler = 0;
    bool failed = false;
    JobState state = JobState::kFree;
  };

  // Sizes the ring for the thread count. false when memory runs out.
  bool Prepare();
  // Starts the threads once; with none started the caller's thread compresses alone.
  void StartThreads();
  // Hands the filling block on (to a thread, or compresses it here) and passes on finished blocks.
  uint32_t Submit(bool last);
  // Makes the next block the filling one, primed with the tail of the block before it; waits for
  // and passes on the oldest block when the ring is full.
  uint32_t BeginBlock();
  // Passes on the oldest block once it is done; wait: wait for it, else only if it is done already.
  uint32_t PassOldest(bool wait, bool* passed);
  // Compresses one job (any thread).
  static void Compress(BlockDeflater& deflater, Job& job);
  uint32_t Fail(uint32_t code, unsigned message);

  static unsigned __stdcall WorkerProc(void* self);
  void Work();

  OutputStream* next_;
  unsigned threads_;
  Job* jobs_;
  unsigned job_count_;
  // Block numbers: the one being filled, the next one a thread takes, the next one passed on.
  uint64_t filling_;
  uint64_t taken_;
  uint64_t passed_;
  uint64_t submitted_;
  // Adler-32 of the input passed on so far.
  uint32_t adler_;
  bool finished_;
  uint32_t status_;
  // The caller's final flag, passed on with the stream's end.
  uint32_t final_;
  // Compresses on the caller's thread when no worker runs.
  BlockDeflater local_;

  HANDLE* workers_;
  unsigned worker_count_;
  bool threads_tried_;
  // Guards the jobs' states, taken_, submitted_ and stopping_.
  CRITICAL_SECTION lock_;
  // Manual reset: set while a job waits to be taken, or to stop the threads.
  HANDLE work_;
  // Auto reset: set when a thread finished a job.
  HANDLE finished_job_;
  bool stopping_;
};

}  // namespace kv

#endif  // KVARCHIV_STREAMS_PARALLEL_COMPRESS_OUTPUT_STREAM_H_
