// ThreadedOutputStream: the next stage sees the caller's bytes and final flag, on a thread of its
// own; the write contract, failures of the next stage, a release in the middle of a stream, and
// when the stage pays.
#include <stdlib.h>
#include <zlib.h>

#include "../support/environment.h"
#include "base/win.h"
#include "stream_test_support.h"
#include "streams/base64_decode_stream.h"
#include "streams/base64_encode_stream.h"
#include "streams/data_expand_output_stream.h"
#include "streams/encrypt_output_stream.h"
#include "streams/threaded_output_stream.h"
#include "test_crypto.h"

namespace kv::test {
namespace {

constexpr size_t kBlock = ThreadedOutputStream::kBlockBytes;

// The bytes, as the next stage saw them, of data fed through a threaded stage.
struct Seen {
  uint32_t status = 0;
  std::string bytes;
  int finals = 0;
  bool last_call_final = false;
  bool last_call_empty = false;
};

Seen Through(const std::string& data, const std::vector<size_t>& pieces, bool closing) {
  RecordingStream* sink = new RecordingStream();
  Ref<RecordingStream> keep(sink);
  Ref<OutputStream> stage(new ThreadedOutputStream(sink));
  Seen seen;
  seen.status = closing ? FeedAsDecoder(stage.get(), data, pieces) : FeedAsEncoder(stage.get(), data, pieces);
  // Read before the stage goes: the final write returns only once the next stage took everything.
  seen.bytes = sink->All();
  seen.finals = sink->Finals();
  seen.last_call_final = !sink->calls.empty() && sink->calls.back().final != 0;
  seen.last_call_empty = !sink->calls.empty() && sink->calls.back().bytes.empty();
  for (const RecordingStream::Call& call : sink->calls) EXPECT_LE(call.bytes.size(), ThreadedOutputStream::kPassBytes);
  return seen;
}

TEST(ThreadedOutputStream, PassesTheBytesAndTheFinalFlagOnAsTheyCame) {
  // Around the block boundaries, and far beyond the ring.
  for (size_t size : {size_t{1}, kBlock - 1, kBlock, kBlock + 1, 4 * kBlock, 11 * kBlock + 12345}) {
    const std::string data = RandomBytes(size, static_cast<uint32_t>(size));
    for (bool closing : {false, true}) {
      SCOPED_TRACE(testing::Message() << size << " bytes, closing write " << closing);
      const Seen seen = Through(data, kUnevenPieces, closing);
      EXPECT_EQ(seen.status, 0u);
      EXPECT_TRUE(seen.bytes == data);
      EXPECT_EQ(seen.finals, 1);
      EXPECT_TRUE(seen.last_call_final);
      // A closing empty write comes as one of its own; a final piece keeps its bytes.
      EXPECT_EQ(seen.last_call_empty, closing);
    }
  }
}

TEST(ThreadedOutputStream, AnEmptyFinalWriteReachesTheNextStage) {
  RecordingStream* sink = new RecordingStream();
  Ref<RecordingStream> keep(sink);
  Ref<OutputStream> stage(new ThreadedOutputStream(sink));
  uint8_t none = 0;
  uint32_t consumed = 7;
  int done = 0;
  EXPECT_EQ(stage->Write(&none, 0, 1, &consumed, &done), 0u);
  EXPECT_EQ(consumed, 0u);
  EXPECT_EQ(done, 1);
  ASSERT_EQ(sink->calls.size(), 1u);
  EXPECT_EQ(sink->calls[0].bytes, "");
  EXPECT_EQ(sink->calls[0].final, 1u);
}

TEST(ThreadedOutputStream, TakesEveryWriteWholeAndKeepsNoHoldOnTheCallersBuffer) {
  RecordingStream* sink = new RecordingStream();
  Ref<RecordingStream> keep(sink);
  Ref<OutputStream> stage(new ThreadedOutputStream(sink));
  std::string expected;
  std::string buffer(3 * kBlock + 5, '\0');
  for (int round = 0; round < 4; ++round) {
    buffer = RandomBytes(buffer.size(), round);
    expected += buffer;
    uint32_t consumed = 0;
    int done = 0;
    ASSERT_EQ(stage->Write(Bytes(buffer), static_cast<uint32_t>(buffer.size()), 0, &consumed, &done), 0u);
    EXPECT_EQ(consumed, buffer.size());
    EXPECT_EQ(done, 1);
    // The caller's buffer is its own again: changing it changes nothing downstream.
    buffer.assign(buffer.size(), 'x');
  }
  uint8_t none = 0;
  ASSERT_EQ(stage->Write(&none, 0, 1, nullptr, nullptr), 0u);
  EXPECT_TRUE(sink->All() == expected);
  // The next stage received the ring's blocks, never the caller's buffer.
  for (const RecordingStream::Call& call : sink->calls) EXPECT_NE(call.data, Bytes(buffer));
}

TEST(ThreadedOutputStream, AboveACipherGivesTheSameTextAsTheChainWithoutIt) {
  const std::string data = RandomBytes(5 * kBlock + 77, 9);
  std::string texts[2];
  for (int threaded = 0; threaded < 2; ++threaded) {
    KnownKey key;
    RecordingStream* sink = new RecordingStream();
    Ref<RecordingStream> keep(sink);
    Ref<OutputStream> armour(new Base64EncodeStream(sink));
    Ref<OutputStream> cipher(new EncryptOutputStream(armour.get(), key.handle()));
    Ref<OutputStream> head(threaded != 0 ? new ThreadedOutputStream(cipher.get()) : nullptr);
    OutputStream* top = threaded != 0 ? head.get() : cipher.get();
    ASSERT_EQ(FeedAsEncoder(top, data, {8192}), 0u);
    texts[threaded] = sink->All();
    EXPECT_EQ(sink->Finals(), 1);
  }
  EXPECT_FALSE(texts[0].empty());
  EXPECT_TRUE(texts[0] == texts[1]);
}

TEST(ThreadedOutputStream, FeedsTheDecompressionStageInPiecesItTakes) {
  const std::string data = CompressibleBytes(3 * kBlock, 4) + RandomBytes(kBlock, 4);
  std::string stream(compressBound(data.size()), '\0');
  uLongf size = stream.size();
  ASSERT_EQ(compress2(Bytes(stream), &size, reinterpret_cast<const Bytef*>(data.data()), data.size(), 3), Z_OK);
  stream.resize(size);
  RecordingStream* sink = new RecordingStream();
  Ref<RecordingStream> keep(sink);
  Ref<OutputStream> expand(new DataExpandOutputStream(sink));
  Ref<OutputStream> stage(new ThreadedOutputStream(expand.get()));
  // Writes far larger than the decompression stage takes at once.
  EXPECT_EQ(FeedAsDecoder(stage.get(), stream, {300000}), 0u);
  EXPECT_TRUE(sink->All() == data);
  EXPECT_EQ(sink->Finals(), 1);
}

TEST(ThreadedOutputStream, ABase64DecoderBelowGetsItsClosingWrite) {
  // A length that leaves a group of two characters for the closing write to decode.
  const std::string data = RandomBytes(3 * kBlock + 2, 6);
  RecordingStream* text = new RecordingStream();
  Ref<RecordingStream> keepText(text);
  {
    Ref<OutputStream> armour(new Base64EncodeStream(text));
    std::string copy = data;
    ASSERT_EQ(armour->Write(Bytes(copy), static_cast<uint32_t>(copy.size()), 1, nullptr, nullptr), 0u);
  }
  RecordingStream* sink = new RecordingStream();
  Ref<RecordingStream> keep(sink);
  Ref<OutputStream> decode(new Base64DecodeStream(sink));
  Ref<OutputStream> stage(new ThreadedOutputStream(decode.get()));
  EXPECT_EQ(FeedAsDecoder(stage.get(), text->All(), kUnevenPieces), 0u);
  EXPECT_TRUE(sink->All() == data);
}

TEST(ThreadedOutputStream, TheNextStagesFailureReachesTheCallerAndSticks) {
  constexpr uint32_t kCode = 0xC0ED7777u;
  FailingStream* sink = new FailingStream();
  sink->fail_after = 1;
  sink->fail_with = kCode;
  Ref<RecordingStream> keep(sink);
  Ref<OutputStream> stage(new ThreadedOutputStream(sink));
  std::string piece = RandomBytes(8192, 3);
  // The failure of the second block comes back on a later write, at the latest the final one.
  uint32_t status = 0;
  for (int i = 0; i < 20 * static_cast<int>(kBlock / piece.size()) && status == 0; ++i) {
    status = stage->Write(Bytes(piece), static_cast<uint32_t>(piece.size()), 0, nullptr, nullptr);
  }
  if (status == 0) status = stage->Write(Bytes(piece), static_cast<uint32_t>(piece.size()), 1, nullptr, nullptr);
  EXPECT_EQ(status, kCode);
  EXPECT_EQ(GetLastError(), kCode);
  SetLastError(0);
  EXPECT_EQ(stage->Write(Bytes(piece), static_cast<uint32_t>(piece.size()), 0, nullptr, nullptr), kCode);
  EXPECT_EQ(GetLastError(), kCode);
  uint8_t none = 0;
  EXPECT_EQ(stage->Write(&none, 0, 1, nullptr, nullptr), kCode);
  // Nothing more reached the stage that failed.
  EXPECT_EQ(sink->calls.size(), 2u);
}

TEST(ThreadedOutputStream, ReleaseInTheMiddleHandsOnWhatWasTakenAndWaitsForTheThread) {
  const std::string data = RandomBytes(2 * kBlock + 1000, 5);
  bool destroyed = false;
  RecordingStream* sink = new RecordingStream();
  sink->destroyed = &destroyed;
  std::string seen;
  int finals = -1;
  {
    Ref<RecordingStream> keep(sink);
    {
      Ref<OutputStream> stage(new ThreadedOutputStream(sink));
      std::string copy = data;
      ASSERT_EQ(stage->Write(Bytes(copy), static_cast<uint32_t>(copy.size()), 0, nullptr, nullptr), 0u);
    }
    // The stage is gone and its thread with it: what it took is below, without a final flag.
    seen = sink->All();
    finals = sink->Finals();
  }
  EXPECT_TRUE(destroyed);
  EXPECT_TRUE(seen == data);
  EXPECT_EQ(finals, 0);
}

TEST(ThreadedOutputStream, WritesAfterTheFinalOneGoToTheNextStage) {
  RecordingStream* sink = new RecordingStream();
  Ref<RecordingStream> keep(sink);
  Ref<OutputStream> stage(new ThreadedOutputStream(sink));
  std::string data = RandomBytes(kBlock + 3, 8);
  ASSERT_EQ(stage->Write(Bytes(data), static_cast<uint32_t>(data.size()), 1, nullptr, nullptr), 0u);
  const size_t before = sink->calls.size();
  std::string more = "after";
  uint32_t consumed = 0;
  int done = 0;
  EXPECT_EQ(stage->Write(Bytes(more), 5, 1, &consumed, &done), 0u);
  ASSERT_EQ(sink->calls.size(), before + 1);
  EXPECT_EQ(sink->calls.back().bytes, "after");
  // As the next stage itself answered.
  EXPECT_EQ(consumed, 5u);
  EXPECT_EQ(done, 1);
}

// Sets KVARCHIV_THREADS while it exists.
class ThreadsVariable {
 public:
  explicit ThreadsVariable(const char* value) {
    const char* old = getenv("KVARCHIV_THREADS");
    had_ = old != nullptr;
    if (had_) old_ = old;
    kvtest::SetEnvironment("KVARCHIV_THREADS", value);
  }
  ~ThreadsVariable() {
    if (had_) {
      kvtest::SetEnvironment("KVARCHIV_THREADS", old_.c_str());
    } else {
      kvtest::RemoveEnvironment("KVARCHIV_THREADS");
    }
  }

 private:
  bool had_ = false;
  std::string old_;
};

TEST(ThreadedOutputStream, PaysOnlyForLargeStreamsWithMoreThanOneThread) {
  constexpr uint64_t kThreshold = ThreadedOutputStream::kThreshold;
  {
    ThreadsVariable one("1");
    EXPECT_FALSE(ThreadedOutputStream::PaysFor(uint64_t{1} << 32));
  }
  ThreadsVariable four("4");
  EXPECT_TRUE(ThreadedOutputStream::PaysFor(kThreshold));
  EXPECT_FALSE(ThreadedOutputStream::PaysFor(kThreshold - 1));
  EXPECT_FALSE(ThreadedOutputStream::PaysFor(0));
}

}  // namespace
}  // namespace kv::test
