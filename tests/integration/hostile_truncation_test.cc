// A small archive of each mode cut at every position, for the engine and the streaming decoder:
// each stops with an archive code or records the failure, never reports the file as decrypted and
// verified unless its content is whole, and writes nothing outside its output folder.
#include "hostile_test_support.h"

namespace kvtest {
namespace {

using HostileTruncationTest = SmallArchiveTest;

TEST_P(HostileTruncationTest, CutAtEveryPosition) {
  MyStore my;
  HANDLE engine = KVArchiveCreate();
  ASSERT_NE(engine, nullptr);
  for (size_t n = 0; n < archive_.size(); ++n) {
    ExtractAndCheck(engine, my.get(), archive_.substr(0, n), "cut at " + std::to_string(n));
  }
  EXPECT_TRUE(KVArchiveRelease(engine));
}

TEST_P(HostileTruncationTest, StreamCutAtEveryPosition) {
  for (size_t n = 0; n < archive_.size(); ++n) StreamAndCheck(archive_.substr(0, n), "cut at " + std::to_string(n));
}

INSTANTIATE_TEST_SUITE_P(Modes, HostileTruncationTest, ::testing::ValuesIn(kSmallArchiveModes),
                         [](const ::testing::TestParamInfo<SmallArchiveMode>& info) {
                           return std::string(info.param.label);
                         });

[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new kvtest::EncodeEnvironment);

}  // namespace
}  // namespace kvtest
