// ObservedThreadedOutputStream: the observer and the next stage both see the caller's bytes and
// final flag, each on a thread of its own; failures are reported as one thread meets them, and
// the next stage never sees a block the observer failed on.
#include "base/win.h"
#include "stream_test_support.h"
#include "streams/observed_threaded_output_stream.h"

namespace kv::test {
namespace {

constexpr size_t kBlock = ObservedThreadedOutputStream::kBlockBytes;

TEST(ObservedThreadedOutputStream, BothStagesSeeTheBytesAndTheFinalFlagAsTheyCame) {
  for (size_t size : {size_t{1}, kBlock - 1, kBlock, kBlock + 1, 11 * kBlock + 12345}) {
    const std::string data = RandomBytes(size, static_cast<uint32_t>(size));
    for (bool closing : {false, true}) {
      SCOPED_TRACE(testing::Message() << size << " bytes, closing write " << closing);
      RecordingStream* observer = new RecordingStream();
      RecordingStream* next = new RecordingStream();
      Ref<RecordingStream> keepObserver(observer), keepNext(next);
      Ref<OutputStream> stage(new ObservedThreadedOutputStream(observer, next));
      const uint32_t status =
          closing ? FeedAsDecoder(stage.get(), data, kUnevenPieces) : FeedAsEncoder(stage.get(), data, kUnevenPieces);
      EXPECT_EQ(status, 0u);
      for (RecordingStream* seen : {observer, next}) {
        EXPECT_TRUE(seen->All() == data);
        EXPECT_EQ(seen->Finals(), 1);
        ASSERT_FALSE(seen->calls.empty());
        EXPECT_NE(seen->calls.back().final, 0u);
        // A closing empty write comes as one of its own.
        EXPECT_EQ(seen->calls.back().bytes.empty(), closing);
      }
    }
  }
}

struct FailureCase {
  const char* label;
  int observerFailsAfter;  // -1: never
  int nextFailsAfter;
  uint32_t reported;
};

constexpr uint32_t kObserverCode = 0xC0ED7001u;
constexpr uint32_t kNextCode = 0xC0ED7002u;

const FailureCase kFailures[] = {
    {"ObserverOnly", 2, -1, kObserverCode},
    {"NextOnly", -1, 1, kNextCode},
    // The next stage fails on an earlier block than the observer: that failure comes first.
    {"NextBeforeObserver", 5, 1, kNextCode},
    {"NextOnTheFirstBlock", 1, 0, kNextCode},
    // The observer fails first: the next stage never sees that block, so cannot fail later.
    {"ObserverBeforeNext", 1, 3, kObserverCode},
};

TEST(ObservedThreadedOutputStream, AFailureIsTheOneASingleThreadMeetsFirstAndSticks) {
  for (const FailureCase& c : kFailures) {
    SCOPED_TRACE(c.label);
    FailingStream* observer = new FailingStream();
    observer->fail_after = c.observerFailsAfter;
    observer->fail_with = kObserverCode;
    FailingStream* next = new FailingStream();
    next->fail_after = c.nextFailsAfter;
    next->fail_with = kNextCode;
    Ref<RecordingStream> keepObserver(observer), keepNext(next);
    Ref<OutputStream> stage(new ObservedThreadedOutputStream(observer, next));
    std::string piece = RandomBytes(8192, 3);
    uint32_t status = 0;
    for (int i = 0; i < 20 * static_cast<int>(kBlock / piece.size()) && status == 0; ++i) {
      status = stage->Write(Bytes(piece), static_cast<uint32_t>(piece.size()), 0, nullptr, nullptr);
    }
    if (status == 0) status = stage->Write(Bytes(piece), static_cast<uint32_t>(piece.size()), 1, nullptr, nullptr);
    EXPECT_EQ(status, c.reported);
    EXPECT_EQ(GetLastError(), c.reported);
    SetLastError(0);
    uint8_t none = 0;
    EXPECT_EQ(stage->Write(&none, 0, 1, nullptr, nullptr), c.reported);
    EXPECT_EQ(GetLastError(), c.reported);
    // Nothing reached a stage after it failed, and the next stage nothing the observer failed on.
    if (c.observerFailsAfter >= 0) {
      EXPECT_LE(observer->calls.size(), static_cast<size_t>(c.observerFailsAfter) + 1);
      EXPECT_LE(next->calls.size(), static_cast<size_t>(c.observerFailsAfter));
    }
    if (c.nextFailsAfter >= 0) EXPECT_LE(next->calls.size(), static_cast<size_t>(c.nextFailsAfter) + 1);
  }
}

TEST(ObservedThreadedOutputStream, ReleaseInTheMiddleHandsOnWhatWasTakenToBoth) {
  const std::string data = RandomBytes(2 * kBlock + 1000, 5);
  bool observerGone = false, nextGone = false;
  RecordingStream* observer = new RecordingStream();
  RecordingStream* next = new RecordingStream();
  observer->destroyed = &observerGone;
  next->destroyed = &nextGone;
  {
    Ref<RecordingStream> keepObserver(observer), keepNext(next);
    {
      Ref<OutputStream> stage(new ObservedThreadedOutputStream(observer, next));
      std::string copy = data;
      ASSERT_EQ(stage->Write(Bytes(copy), static_cast<uint32_t>(copy.size()), 0, nullptr, nullptr), 0u);
    }
    // The stage and its threads are gone: what it took is below, without a final flag.
    for (RecordingStream* seen : {observer, next}) {
      EXPECT_TRUE(seen->All() == data);
      EXPECT_EQ(seen->Finals(), 0);
    }
  }
  EXPECT_TRUE(observerGone);
  EXPECT_TRUE(nextGone);
}

}  // namespace
}  // namespace kv::test
