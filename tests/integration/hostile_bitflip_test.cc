// A small archive of each mode with one bit flipped, at positions spread over every section, for
// the engine and the streaming decoder: each stops with an archive code or records the failure,
// never reports a signed file as verified unless its content is whole, and writes nothing outside
// its output folder.
#include "hostile_test_support.h"

namespace kvtest {
namespace {

using HostileBitFlipTest = SmallArchiveTest;

// Without a signature a flipped body byte may decrypt to other content unseen, so there only the
// codes and the output folder are checked.
TEST_P(HostileBitFlipTest, BitFlipsInEverySection) {
  fullCheck_ = GetParam().mode != KVARCHIVE_MODE_ENCRYPTED;
  MyStore my;
  HANDLE engine = KVArchiveCreate();
  ASSERT_NE(engine, nullptr);
  // Every fifth byte, each of the eight bits in turn: every element of the archive is hit many times.
  for (size_t i = 0; i < archive_.size(); i += 5) {
    const int bit = static_cast<int>((i / 5) % 8);
    std::string flipped = archive_;
    flipped[i] = static_cast<char>(flipped[i] ^ (1 << bit));
    ExtractAndCheck(engine, my.get(), flipped, "bit " + std::to_string(bit) + " of byte " + std::to_string(i));
  }
  EXPECT_TRUE(KVArchiveRelease(engine));
}

TEST_P(HostileBitFlipTest, StreamBitFlipsInEverySection) {
  fullCheck_ = GetParam().mode != KVARCHIVE_MODE_ENCRYPTED;
  for (size_t i = 0; i < archive_.size(); i += 5) {
    const int bit = static_cast<int>((i / 5) % 8);
    std::string flipped = archive_;
    flipped[i] = static_cast<char>(flipped[i] ^ (1 << bit));
    StreamAndCheck(flipped, "bit " + std::to_string(bit) + " of byte " + std::to_string(i));
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, HostileBitFlipTest, ::testing::ValuesIn(kSmallArchiveModes),
                         [](const ::testing::TestParamInfo<SmallArchiveMode>& info) {
                           return std::string(info.param.label);
                         });

[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new kvtest::EncodeEnvironment);

}  // namespace
}  // namespace kvtest
