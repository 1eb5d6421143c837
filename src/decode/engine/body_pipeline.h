// BodyPipeline: the steps that follow a body's decryption (expanding, writing with the CRC,
// hashing), each on a thread of its own, fed in order over queues of batches, so that a big body
// goes at the speed of its slowest step instead of the sum of all. The caller reads and decrypts
// and puts in the content chunk by chunk.
// A step that fails stops taking data and records its failure without logging it; the steps
// before it stop too. Of all failures the one of the last step in the line is reported: a step
// only sees what those before it passed on, so that is the failure one thread meets first, and
// the only one it would report.
#ifndef KVARCHIV_DECODE_ENGINE_BODY_PIPELINE_H_
#define KVARCHIV_DECODE_ENGINE_BODY_PIPELINE_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/win.h"
#include "decode/engine/batch_queue.h"

namespace kv {

// A failure as a single thread reports it: its message (with the code as its one argument when
// withCode) and the code left as the last error.
struct BodyFailure {
  bool failed = false;
  unsigned message = 0;
  DWORD code = 0;
  bool withCode = false;

  void Set(unsigned m, DWORD c, bool argument = false) {
    failed = true;
    message = m;
    code = c;
    withCode = argument;
  }
  // Logs the message and sets the last error to the code.
  void Report() const;
};

// Fills batches piece by piece and hands each on when it is full or holds the body's last chunk.
// It makes at most kBatches of its own; they come back to it once used, and it waits for one
// when all are out.
class BatchWriter {
 public:
  static constexpr uint32_t kBatchBytes = 256 * 1024;
  static constexpr unsigned kBatches = 4;

  // target null: the pieces are dropped.
  explicit BatchWriter(BatchQueue* target) : target_(target) {}
  // Every batch it made must be back (the threads that used them ended).
  ~BatchWriter() = default;
  BatchWriter(const BatchWriter&) = delete;
  BatchWriter& operator=(const BatchWriter&) = delete;

  // Makes the first batch, so that an end mark can always be handed on; false when it cannot.
  bool Prepare() { return home_.Ready() && Current() != nullptr; }
  // Appends one piece; false when memory runs out (nothing of it kept).
  bool Put(const uint8_t* data, uint32_t length, bool last);
  // Hands on what is gathered with the end mark.
  void End();
  // Hands batches to another queue from now on.
  void Retarget(BatchQueue* target) { target_ = target; }

 private:
  // The batch to fill, made or taken back; null when memory runs out.
  BodyBatch* Current();
  void Hand(BodyBatch* batch);

  BatchQueue* target_;
  BatchQueue home_;
  BodyBatch* current_ = nullptr;
  std::vector<std::unique_ptr<BodyBatch>> made_;
};

// One step of the line.
class BodyStep {
 public:
  virtual ~BodyStep() = default;
  // Handles one batch; a step that transforms puts its own pieces into out. false with *failure set.
  virtual bool Take(const BodyBatch& batch, BatchWriter* out, BodyFailure* failure) = 0;
  // Whether the step makes batches of its own instead of passing its input on as it is.
  virtual bool Transforms() const { return false; }
};

class BodyPipeline {
 public:
  BodyPipeline() = default;
  // Ends the body and waits for the threads when Finish was not called.
  ~BodyPipeline();
  BodyPipeline(const BodyPipeline&) = delete;
  BodyPipeline& operator=(const BodyPipeline&) = delete;

  // Adds a step after those added before (before Start); false when memory runs out.
  bool Add(std::unique_ptr<BodyStep> step);
  // A thread per step; false (nothing runs, nothing was taken) when one cannot be made.
  bool Start();
  // The caller's next piece; false when memory runs out.
  bool Put(const uint8_t* data, uint32_t length, bool last) { return input_->Put(data, length, last); }
  // Whether a step failed: the caller need read no further.
  bool Halted() const { return lastFailed_.load() >= 0; }
  // Ends the body and waits until every step is done; the failure to report, or null.
  const BodyFailure* Finish();

 private:
  struct Stage {
    std::unique_ptr<BodyStep> step;
    BatchQueue in;
    std::unique_ptr<BatchWriter> out;
    Stage* next = nullptr;
    BodyPipeline* owner = nullptr;
    int index = 0;
    HANDLE thread = nullptr;
    bool failed = false;
    BodyFailure failure;
  };

  static unsigned __stdcall StageProc(void* stage);
  void Run(Stage& stage);
  bool FailedAfter(int index) const { return lastFailed_.load() > index; }
  void MarkFailed(int index);
  void Join();

  std::vector<std::unique_ptr<Stage>> stages_;
  // Made by Start; destroyed before the stages whose queue it fills.
  std::unique_ptr<BatchWriter> input_;
  std::atomic<int> lastFailed_{-1};
  bool running_ = false;
};

}  // namespace kv

#endif  // KVARCHIV_DECODE_ENGINE_BODY_PIPELINE_H_
