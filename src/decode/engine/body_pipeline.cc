/*
 * Runs a body through a chain of steps, one thread and one input queue per step. Steps are added
 * in flow order, then Start builds the queues' writers and the threads. A writer gathers pieces
 * into batches and hands them to a step, which passes the same batch on or, if it transforms,
 * sends it home and writes its own. An end mark travels down the chain and stops each thread;
 * Finish sends it, joins and picks the failure to report.
 */
#include "decode/engine/body_pipeline.h"

#include <new>

#include "base/log_messages.h"

namespace kv {

void BodyFailure::Report() const {
  if (withCode) {
    KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, message, static_cast<unsigned>(code));
  } else {
    KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, message);
  }
  SetLastError(code);
}

// Makes new batches up to kBatches, then waits for a used one to come home, which holds a fast
// producer to the pace of the steps.
BodyBatch* BatchWriter::Current() {
  if (current_ != nullptr) return current_;
  if (made_.size() < kBatches) {
    std::unique_ptr<BodyBatch> batch(new (std::nothrow) BodyBatch());
    if (batch == nullptr) return nullptr;
    try {
      made_.push_back(std::move(batch));
      made_.back()->ends.reserve(512);
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
    current_ = made_.back().get();
    current_->home = &home_;
  } else {
    current_ = home_.Pop();
  }
  current_->Clear();
  return current_;
}

void BatchWriter::Hand(BodyBatch* batch) {
  // Let go before the push: afterwards another thread may already be using the batch.
  current_ = nullptr;
  if (target_ != nullptr) {
    target_->Push(batch);
  } else {
    home_.Push(batch);
  }
}

// Pieces of 1024, 0 and 500 bytes leave ends at 1024, 1024 and 1524. A piece is never split, so a
// batch may exceed kBatchBytes.
bool BatchWriter::Put(const uint8_t* data, uint32_t length, bool last) {
  BodyBatch* batch = Current();
  if (batch == nullptr) return false;
  const uint32_t before = batch->bytes.Length();
  // Reserved first: a failed append would lose the pieces already gathered.
  if (length != 0 && (!batch->bytes.Reserve(uint64_t{before} + length) || !batch->bytes.AppendBytes(data, length))) {
    return false;
  }
  try {
    batch->ends.push_back(before + length);
  } catch (const std::bad_alloc&) {
    batch->bytes.SetLength(before);
    return false;
  }
  batch->last = last;
  if (last || batch->bytes.Length() >= kBatchBytes) Hand(batch);
  return true;
}

// Pieces gathered but not yet handed over travel in the same batch as the end mark.
void BatchWriter::End() {
  BodyBatch* batch = Current();
  if (batch == nullptr) {
    // Memory ran out for a further batch: the threads still have to end, so one is waited for
    // (Prepare made the first).
    batch = current_ = home_.Pop();
    batch->Clear();
  }
  batch->end = true;
  Hand(batch);
}

BodyPipeline::~BodyPipeline() {
  if (running_) Finish();
}

bool BodyPipeline::Add(std::unique_ptr<BodyStep> step) {
  if (step == nullptr) return false;
  std::unique_ptr<Stage> stage(new (std::nothrow) Stage());
  if (stage == nullptr) return false;
  stage->step = std::move(step);
  stage->owner = this;
  stage->index = static_cast<int>(stages_.size());
  try {
    stages_.push_back(std::move(stage));
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

bool BodyPipeline::Start() {
  if (stages_.empty()) return false;
  // Every queue and writer must exist before the first thread runs, since a step may push to the
  // next one at once.
  for (size_t i = 0; i < stages_.size(); ++i) {
    Stage& stage = *stages_[i];
    if (!stage.in.Ready()) return false;
    stage.next = i + 1 < stages_.size() ? stages_[i + 1].get() : nullptr;
    if (stage.step->Transforms()) {
      stage.out.reset(new (std::nothrow) BatchWriter(stage.next != nullptr ? &stage.next->in : nullptr));
      if (stage.out == nullptr || !stage.out->Prepare()) return false;
    }
  }
  input_.reset(new (std::nothrow) BatchWriter(&stages_.front()->in));
  if (input_ == nullptr || !input_->Prepare()) return false;
  // From the last step back: a step that cannot start has only started steps after it, which an
  // end mark stops.
  for (size_t i = stages_.size(); i-- > 0;) {
    unsigned id = 0;
    stages_[i]->thread = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, &StageProc, stages_[i].get(), 0, &id));
    if (stages_[i]->thread == nullptr) {
      if (i + 1 < stages_.size()) {
        // The input's first batch carries the end mark to them.
        input_->Retarget(&stages_[i + 1]->in);
        input_->End();
        Join();
      }
      return false;
    }
  }
  running_ = true;
  return true;
}

unsigned __stdcall BodyPipeline::StageProc(void* stage) {
  Stage* s = static_cast<Stage*>(stage);
  s->owner->Run(*s);
  return 0;
}

// Keeps the highest failed index: after step 2 has failed, a failure of step 1 changes nothing. A
// lost exchange reloads seen and tries again.
void BodyPipeline::MarkFailed(int index) {
  int seen = lastFailed_.load();
  while (seen < index && !lastFailed_.compare_exchange_weak(seen, index)) {
  }
}

// A failed step keeps taking batches and sending them home, or the writer feeding it would wait
// forever for a free one.
void BodyPipeline::Run(Stage& stage) {
  for (;;) {
    BodyBatch* batch = stage.in.Pop();
    // Read now, because the batch may be reused by another thread once it is pushed.
    const bool end = batch->end;
    // After a failure further on, nothing done here could be reported.
    if (!stage.failed && !FailedAfter(stage.index)) {
      if (!stage.step->Take(*batch, stage.out.get(), &stage.failure)) {
        stage.failed = true;
        MarkFailed(stage.index);
      }
    }
    if (stage.step->Transforms()) {
      batch->home->Push(batch);
      if (end) stage.out->End();
    } else if (stage.next != nullptr && !stage.failed && !FailedAfter(stage.index)) {
      stage.next->in.Push(batch);
    } else if (stage.next != nullptr && end) {
      // What this step did not take does not go on, but the end does.
      batch->Clear();
      batch->end = true;
      stage.next->in.Push(batch);
    } else {
      batch->home->Push(batch);
    }
    if (end) break;
  }
}

void BodyPipeline::Join() {
  for (std::unique_ptr<Stage>& stage : stages_) {
    if (stage->thread == nullptr) continue;
    WaitForSingleObject(stage->thread, INFINITE);
    CloseHandle(stage->thread);
    stage->thread = nullptr;
  }
}

// The failure is read only after the join, when no thread can still write it. The pointer belongs
// to the pipeline; null means no step failed.
const BodyFailure* BodyPipeline::Finish() {
  if (running_) {
    input_->End();
    Join();
    running_ = false;
  }
  const int failed = lastFailed_.load();
  return failed >= 0 ? &stages_[static_cast<size_t>(failed)]->failure : nullptr;
}

}  // namespace kv
