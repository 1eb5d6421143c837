// BodyPipeline: the pieces reach every step in order, through a step that transforms them too;
// of the failures of several steps the one reported is the one a single thread meets first (the
// last failed step in the line), and no step sees what a step before it failed on.
#include "decode/engine/body_pipeline.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kv {
namespace {

constexpr uint32_t kBatch = BatchWriter::kBatchBytes;

// Passes batches on as they are; keeps what it took; fails on batch failAt (-1: never).
class CountingStep : public BodyStep {
 public:
  CountingStep(int index, int failAt, std::string* seen) : index_(index), failAt_(failAt), seen_(seen) {}
  bool Take(const BodyBatch& batch, BatchWriter*, BodyFailure* failure) override {
    if (batch.bytes.Length() == 0) return true;
    if (taken_++ == failAt_) {
      failure->Set(900 + index_, 0xC0ED7100u + index_);
      return false;
    }
    seen_->append(reinterpret_cast<const char*>(batch.bytes.Data()), batch.bytes.Length());
    return true;
  }

 private:
  int index_;
  int failAt_;
  int taken_ = 0;
  std::string* seen_;
};

// Makes pieces of its own: each piece upper-cased, and marks where they ended.
class UpperStep : public BodyStep {
 public:
  explicit UpperStep(std::vector<bool>* lasts) : lasts_(lasts) {}
  bool Transforms() const override { return true; }
  bool Take(const BodyBatch& batch, BatchWriter* out, BodyFailure* failure) override {
    uint32_t from = 0;
    for (size_t i = 0; i < batch.ends.size(); ++i) {
      std::string piece(reinterpret_cast<const char*>(batch.bytes.Data()) + from, batch.ends[i] - from);
      for (char& c : piece) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
      const bool last = batch.last && i + 1 == batch.ends.size();
      if (last) lasts_->push_back(true);
      if (!out->Put(reinterpret_cast<const uint8_t*>(piece.data()), static_cast<uint32_t>(piece.size()), last)) {
        failure->Set(55, 0xC0ED0060u);
        return false;
      }
      from = batch.ends[i];
    }
    return true;
  }

 private:
  std::vector<bool>* lasts_;
};

TEST(BodyPipeline, EveryStepSeesThePiecesInOrderThroughATransformingStep) {
  std::string seen;
  std::vector<bool> lasts;
  BodyPipeline pipeline;
  ASSERT_TRUE(pipeline.Add(std::make_unique<UpperStep>(&lasts)));
  ASSERT_TRUE(pipeline.Add(std::make_unique<CountingStep>(1, -1, &seen)));
  ASSERT_TRUE(pipeline.Start());
  std::string sent;
  // Pieces of every size around a batch, far more than the writers' batches.
  for (uint32_t size : {1u, 1000u, kBatch - 1, kBatch, kBatch + 1, 0u, 3 * kBatch + 7, 17u}) {
    for (int round = 0; round < 3; ++round) {
      std::string piece(size, static_cast<char>('a' + round));
      sent += piece;
      ASSERT_TRUE(pipeline.Put(reinterpret_cast<const uint8_t*>(piece.data()), size, false));
    }
  }
  const std::string tail = "the end";
  sent += tail;
  ASSERT_TRUE(pipeline.Put(reinterpret_cast<const uint8_t*>(tail.data()), 7, true));
  EXPECT_EQ(pipeline.Finish(), nullptr);
  for (char& c : sent) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  EXPECT_TRUE(seen == sent);
  EXPECT_EQ(lasts.size(), 1u);
}

struct FailureCase {
  const char* label;
  int failAt[3];  // the batch each step fails on, -1: never
  int reported;   // the step whose failure is reported
};

const FailureCase kFailures[] = {
    {"FirstOnly", {3, -1, -1}, 0},
    {"LastOnly", {-1, -1, 2}, 2},
    // The second fails on earlier data than the first: one thread would meet it first.
    {"SecondBeforeFirst", {6, 2, -1}, 1},
    {"LastOnTheFirstBatch", {4, 5, 0}, 2},
    // The first fails before the others could: they never see the batch, so cannot fail on it.
    {"FirstOnTheFirstBatch", {0, 0, 0}, 0},
};

TEST(BodyPipeline, TheFailureReportedIsTheOneASingleThreadMeetsFirst) {
  for (const FailureCase& c : kFailures) {
    SCOPED_TRACE(c.label);
    std::string seen[3];
    BodyPipeline pipeline;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(pipeline.Add(std::make_unique<CountingStep>(i, c.failAt[i], &seen[i])));
    ASSERT_TRUE(pipeline.Start());
    const std::string piece(kBatch, 'x');
    for (int batch = 0; batch < 12 && !pipeline.Halted(); ++batch) {
      ASSERT_TRUE(pipeline.Put(reinterpret_cast<const uint8_t*>(piece.data()), kBatch, batch == 11));
    }
    const BodyFailure* failure = pipeline.Finish();
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->message, 900u + c.reported);
    EXPECT_EQ(failure->code, 0xC0ED7100u + c.reported);
    // Behind a failed step, nothing of what it failed on or after.
    for (int i = 0; i + 1 < 3; ++i) {
      if (c.failAt[i] >= 0) EXPECT_LE(seen[i + 1].size(), static_cast<size_t>(c.failAt[i]) * kBatch);
    }
  }
}

}  // namespace
}  // namespace kv
