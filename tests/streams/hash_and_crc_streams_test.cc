// HashOutputStream and CrcOutputStream: they observe the bytes, hand the same buffer on and pass
// the caller's consumed and done through.
#include "base/win.h"
#include "base/crc.h"
#include "kvarchiv/kvarchiv_codes.h"
#include "kvarchiv/platform_testing.h"
#include "test_crypto.h"
#include "stream_test_support.h"
#include "streams/crc_output_stream.h"
#include "streams/hash_output_stream.h"

namespace kv::test {
namespace {

// Runs the hashing and CRC stages through the shared Write call, with a RecordingStream as the
// next stage where one is needed. Tests that read the sink hold a reference of their own to it, so
// its record stays readable whatever the stage does with its own. Failures are set on the sink
// through fail_after and fail_with, or on a named platform call. The last test writes no bytes and
// only counts references along a chain.
TEST(HashOutputStream, HashesWhatPassesAndHandsTheSameBufferOn) {
  const std::string data = RandomBytes(100000, 1);
  for (bool with_next : {false, true}) {
    SCOPED_TRACE(with_next ? "with a next stage" : "alone");
    Sha1Hash sha1;
    auto* sink = new RecordingStream();
    // Takes over the reference that new gave, so the sink is freed even in the round where the
    // stage gets nullptr.
    Ref<RecordingStream> keep(sink);
    Ref<OutputStream> stage(new HashOutputStream(with_next ? sink : nullptr, sha1.handle()));
    std::string buffer = data;
    size_t pos = 0;
    // The last size is cut to what is left: after 0 + 1 + 4095 + 50000 = 54096 bytes it becomes
    // 45904.
    for (size_t piece : {size_t{0}, size_t{1}, size_t{4095}, size_t{50000}, data.size()}) {
      const uint32_t n = static_cast<uint32_t>(std::min(piece, data.size() - pos));
      // No piece has this length, so a consumed that the stage failed to set would show, even for
      // the empty piece.
      uint32_t consumed = 12345;
      int done = 7;
      ASSERT_EQ(stage->Write(Bytes(buffer) + pos, n, 0, &consumed, &done), 0u);
      EXPECT_EQ(consumed, n);
      EXPECT_EQ(done, with_next ? 1 : 7) << "alone, done is left as it was";
      if (with_next) {
        EXPECT_EQ(sink->calls.back().data, Bytes(buffer) + pos) << "passed on without a copy";
      }
      pos += n;
    }
    EXPECT_EQ(sha1.Value(), OpenSslSha1(data));
    if (with_next) {
      EXPECT_TRUE(sink->All() == data);
    }
  }
}

TEST(HashOutputStream, PassesTheFinalFlagAndTheNextStagesFailure) {
  Sha1Hash sha1;
  auto* sink = new RecordingStream();
  Ref<RecordingStream> keep(sink);
  Ref<OutputStream> stage(new HashOutputStream(sink, sha1.handle()));
  std::string data = "abc";
  ASSERT_EQ(stage->Write(Bytes(data), 3, 1, nullptr, nullptr), 0u);
  EXPECT_EQ(sink->calls.back().final, 1u);
  // The sink has already taken one call, so the next one is the first to fail.
  sink->fail_after = 1;
  sink->fail_with = 0x70u;
  int done = 0;
  EXPECT_EQ(stage->Write(Bytes(data), 3, 0, nullptr, &done), 0x70u);
  EXPECT_EQ(done, 0);
}

TEST(HashOutputStream, AFailedHashStopsTheBytes) {
  Sha1Hash sha1;
  auto* sink = new RecordingStream();
  Ref<RecordingStream> keep(sink);
  Ref<OutputStream> stage(new HashOutputStream(sink, sha1.handle()));
  std::string data = "abc";
  // Only the next CryptHashData call fails; its own error code must come out of Write as
  // KVARCHIVE_E_HASH.
  ASSERT_TRUE(KvTestFailNextCalls("CryptHashData", 1, NTE_BAD_HASH));
  int done = 0;
  EXPECT_EQ(stage->Write(Bytes(data), 3, 0, nullptr, &done), KVARCHIVE_E_HASH);
  EXPECT_TRUE(sink->calls.empty());
  EXPECT_EQ(done, 0);
  KvTestResetControls();
}

TEST(CrcOutputStream, KeepsTheFileCrcAcrossWrites) {
  struct Case {
    const char* name;
    std::vector<std::string> writes;
    uint32_t expected;
  } cases[] = {
      {"abc", {"abc"}, 0xE181},
      {"a then bc", {"a", "bc"}, 0xE181},
      {"1 2 3 in one write", {std::string("\x01\x02\x03", 3)}, 0},
      {"1 2 3 in three writes", {"\x01", "\x02", "\x03"}, 0},
      {"an empty write leaves the target", {""}, 0xDEADBEEF},
      {"an empty write after abc", {"abc", ""}, 0xE181},
  };
  CrcTable table;
  BuildCrcTable(table);
  uint16_t crc123 = 0;
  UpdateCrc(table, crc123, "\x01\x02\x03", 3);
  // Indices 2 and 3 are the two "1 2 3" rows, so a row added above them must shift these as well.
  // One UpdateCrc call from 0 gives the value for both.
  cases[2].expected = cases[3].expected = crc123;
  ASSERT_NE(crc123, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The high half is set on purpose: a stage that stored only 16 bits would leave 0xDEADE181
    // instead of 0xE181.
    uint32_t target = 0xDEADBEEF;
    Ref<OutputStream> stage(new CrcOutputStream(nullptr, &target));
    for (std::string w : c.writes) {
      EXPECT_EQ(stage->Write(Bytes(w), static_cast<uint32_t>(w.size()), 0, nullptr, nullptr), 0u);
    }
    EXPECT_EQ(target, c.expected);
  }
}

TEST(CrcOutputStream, HandsAllFiveArgumentsToTheNextStage) {
  uint32_t target = 0;
  auto* sink = new RecordingStream();
  Ref<RecordingStream> keep(sink);
  Ref<OutputStream> stage(new CrcOutputStream(sink, &target));
  std::string data = "abc";
  uint32_t consumed = 0;
  int done = 0;
  EXPECT_EQ(stage->Write(Bytes(data), 3, 1, &consumed, &done), 0u);
  ASSERT_EQ(sink->calls.size(), 1u);
  EXPECT_EQ(sink->calls[0].data, Bytes(data));
  EXPECT_EQ(sink->calls[0].final, 1u);
  EXPECT_EQ(consumed, 3u);  // set by the next stage
  EXPECT_EQ(done, 1);
  sink->fail_after = 1;
  sink->fail_with = 0x70u;
  EXPECT_EQ(stage->Write(Bytes(data), 3, 0, nullptr, nullptr), 0x70u);
}

TEST(OutputStream, ReleasingTheHeadReleasesTheChainButNotAStageItsOwnerHolds) {
  // Four stages built from the tail; the owner keeps the head and its own reference to the tail.
  bool tail_destroyed = false;
  auto* tail = new RecordingStream();
  tail->destroyed = &tail_destroyed;
  uint32_t target = 0;
  OutputStream* stage = tail;
  for (int i = 0; i < 3; ++i) {
    OutputStream* above = new CrcOutputStream(stage, &target);
    // The stage above now holds its own reference to this one, so the loop's is dropped. The tail
    // is spared because the test still needs its reference.
    if (stage != tail) stage->Release();
    stage = above;
  }
  // AddRef returns the new count: owner 1, stage above 1, this call 1. The Release that follows
  // takes the probe back.
  EXPECT_EQ(tail->AddRef(), 3u) << "the owner and the stage above hold the tail";
  tail->Release();
  // The head's count reaches 0, and its destruction releases the next stage, and so on down to the
  // tail.
  EXPECT_EQ(stage->Release(), 0u);
  EXPECT_FALSE(tail_destroyed);
  EXPECT_EQ(tail->AddRef(), 2u) << "only the owner holds it now";
  tail->Release();
  EXPECT_EQ(tail->Release(), 0u);
  EXPECT_TRUE(tail_destroyed);
}

}  // namespace
}  // namespace kv::test
