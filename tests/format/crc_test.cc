/*
 * Checks the CRC table against four known entries and the running CRC against a known value for
 * abc.
 */
#include "format/crc.h"

#include <gtest/gtest.h>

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
  EXPECT_EQ(table_[128], 0x8404);
  EXPECT_EQ(table_[255], 0xC13E);
}

TEST_F(CrcTest, AbcAtOnceOrInPieces) {
  uint16_t once = 0;
  UpdateCrc(table_, once, "abc", 3);
  EXPECT_EQ(once, 0xE181);

  // The value carries over between calls, so where the data is split must not change the result.
  uint16_t pieces = 0;
  UpdateCrc(table_, pieces, "a", 1);
  UpdateCrc(table_, pieces, "bc", 2);
  EXPECT_EQ(pieces, 0xE181);

  uint16_t bytes = 0;
  for (char c : {'a', 'b', 'c'}) UpdateCrc(table_, bytes, &c, 1);
  EXPECT_EQ(bytes, 0xE181);
}

TEST_F(CrcTest, EmptyBlockLeavesValue) {
  // A non-zero start would show a reset to 0.
  uint16_t crc = 0x1234;
  UpdateCrc(table_, crc, "", 0);
  EXPECT_EQ(crc, 0x1234);
}

}  // namespace
}  // namespace kv
