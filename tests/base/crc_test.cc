/*
 * Checks the table-driven CRC against known values and against a bytewise recomputation. The
 * fixture builds the table afresh before each test. UpdateCrc folds a block into a 16-bit value
 * that the caller holds, so the tests chain calls on one variable to show that cutting a block
 * into pieces changes nothing.
 */
#include "base/crc.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace kv {
namespace {

class CrcTest : public ::testing::Test {
 protected:
  void SetUp() override { BuildCrcTable(table_); }
  CrcTable table_;
};

TEST_F(CrcTest, TableEntries) {
  EXPECT_EQ(table_[0], 0x0000);
  EXPECT_EQ(table_[1], 0x4B4A);
  // Index 0x80 takes seven right shifts to reach bit 0, so only the eighth xors in the feedback
  // constant and the entry is that constant, 0x8404.
  EXPECT_EQ(table_[128], 0x8404);
  EXPECT_EQ(table_[255], 0xC13E);
}

TEST_F(CrcTest, AbcAtOnceOrInPieces) {
  uint16_t once = 0;
  UpdateCrc(table_, once, "abc", 3);
  EXPECT_EQ(once, 0xE181);

  uint16_t pieces = 0;
  UpdateCrc(table_, pieces, "a", 1);
  UpdateCrc(table_, pieces, "bc", 2);
  EXPECT_EQ(pieces, 0xE181);

  uint16_t bytes = 0;
  for (char c : {'a', 'b', 'c'}) UpdateCrc(table_, bytes, &c, 1);
  EXPECT_EQ(bytes, 0xE181);
}

TEST_F(CrcTest, EmptyBlockLeavesValue) {
  uint16_t crc = 0x1234;
  UpdateCrc(table_, crc, "", 0);
  EXPECT_EQ(crc, 0x1234);
}

// Blocks of any length, fed whole or split anywhere, give the one-byte-at-a-time definition's CRC.
TEST_F(CrcTest, LongBlocksMatchTheBytewiseDefinition) {
  std::mt19937 random(7);
  std::vector<uint8_t> data(1031);
  for (uint8_t& b : data) b = static_cast<uint8_t>(random());
  for (uint32_t length : {7u, 8u, 9u, 15u, 16u, 17u, 31u, 32u, 33u, 63u, 64u, 1031u}) {
    uint16_t expected = 0;
    for (uint32_t i = 0; i < length; ++i) expected = table_[(expected ^ data[i]) & 0xFF] ^ (expected >> 8);
    uint16_t whole = 0;
    UpdateCrc(table_, whole, data.data(), length);
    EXPECT_EQ(whole, expected) << length;
    for (uint32_t split : {1u, 3u, 8u, 16u, 17u}) {
      // Keeps length - split above zero, as the unsigned difference would wrap for a split past
      // the end. Length 7 runs splits 1 and 3 only.
      if (split >= length) continue;
      uint16_t parts = 0;
      UpdateCrc(table_, parts, data.data(), split);
      UpdateCrc(table_, parts, data.data() + split, length - split);
      EXPECT_EQ(parts, expected) << length << " split at " << split;
    }
  }
}

}  // namespace
}  // namespace kv
