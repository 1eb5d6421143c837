/*
 * Checks a buffer that is filled at its end and read from its front. Put shows the order of a
 * refill: check FreeSpace, call Compact to get the write position, copy, then Commit the count;
 * Consume later advances the read position.
 */
#include "base/top_up_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace kv {
namespace {

// FreeSpace counts the room there will be after compaction, so Compact must run before the copy.
void Put(TopUpBuffer& buffer, const std::string& bytes) {
  ASSERT_LE(bytes.size(), buffer.FreeSpace());
  uint8_t* at = buffer.Compact();
  std::memcpy(at, bytes.data(), bytes.size());
  buffer.Commit(static_cast<uint32_t>(bytes.size()));
}

std::string Unconsumed(const TopUpBuffer& buffer) {
  return std::string(reinterpret_cast<const char*>(buffer.ReadPointer()), buffer.Available());
}

TEST(TopUpBuffer, FreshBlockIsAllRoom) {
  TopUpBuffer buffer;
  ASSERT_EQ(buffer.Allocate(16), 1);
  EXPECT_EQ(buffer.FreeSpace(), 16u);
  EXPECT_EQ(buffer.Compact(), buffer.ReadPointer());
  EXPECT_EQ(buffer.Available(), 0u);
}

TEST(TopUpBuffer, CompactMovesOnlyTheUnconsumedTail) {
  TopUpBuffer buffer;
  ASSERT_EQ(buffer.Allocate(16), 1);
  Put(buffer, "0123456789");
  buffer.Consume(4);
  EXPECT_EQ(buffer.Available(), 6u);
  EXPECT_EQ(buffer.FreeSpace(), 10u);
  // Four bytes were consumed from the start of the block, so stepping back four gives its
  // beginning. After compaction the six remaining bytes lie there and writing continues at offset
  // 6.
  const uint8_t* before = buffer.ReadPointer() - 4;
  uint8_t* next = buffer.Compact();
  EXPECT_EQ(next, before + 6);
  EXPECT_EQ(Unconsumed(buffer), "456789");
  Put(buffer, "abcdefghij");
  EXPECT_EQ(Unconsumed(buffer), "456789abcdefghij");
  EXPECT_EQ(buffer.FreeSpace(), 0u);
}

TEST(TopUpBuffer, FullyConsumedWindowEmptiesAndReallocationDropsData) {
  TopUpBuffer buffer;
  ASSERT_EQ(buffer.Allocate(8), 1);
  Put(buffer, "abcdefgh");
  buffer.Consume(8);
  buffer.Compact();
  EXPECT_EQ(buffer.Available(), 0u);
  EXPECT_EQ(buffer.FreeSpace(), 8u);

  Put(buffer, "xyz");
  ASSERT_EQ(buffer.Allocate(4), 1);
  EXPECT_EQ(buffer.Available(), 0u);
  EXPECT_EQ(buffer.FreeSpace(), 4u);
}

// Counts are clamped: committing 9 into 4 free bytes gives 4, and consuming 7 of those 4 leaves 0.
TEST(TopUpBuffer, CountsBeyondTheWindowKeepItConsistent) {
  TopUpBuffer buffer;
  ASSERT_EQ(buffer.Allocate(4), 1);
  buffer.Compact();
  buffer.Commit(9);
  EXPECT_EQ(buffer.Available(), 4u);
  buffer.Consume(7);
  EXPECT_EQ(buffer.Available(), 0u);
  EXPECT_EQ(buffer.FreeSpace(), 4u);
}

}  // namespace
}  // namespace kv
