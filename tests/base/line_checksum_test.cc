/*
 * Checks LineChecksum against fixed sums, on a prefix of a longer text, and for results that stay
 * inside the modulus at lengths 0 to 200.
 */
#include "base/line_checksum.h"

#include <gtest/gtest.h>

#include <cstring>

namespace kv {
namespace {

// The one-byte cases show the offset of 32, the space: 1 - 32 = -31 and 255 - 32 = 223.
TEST(LineChecksum, KnownValues) {
  const struct {
    const char* text;
    int32_t sum;
  } cases[] = {
      {"", 0},       {"abc", 86752}, {"abcdefgh", -77028}, {"\x01", -31},  // bytes below the space count negative
      {"\xff", 223},                                                       // bytes are taken unsigned
  };
  for (const auto& c : cases)
    EXPECT_EQ(LineChecksum(c.text, static_cast<uint32_t>(std::strlen(c.text))), c.sum) << c.text;
}

TEST(LineChecksum, CountsOnlyTheGivenBytes) { EXPECT_EQ(LineChecksum("abcdefgh", 3), 86752); }

TEST(LineChecksum, StaysWithinTheModulus) {
  char text[200];
  for (int i = 0; i < 200; ++i) text[i] = static_cast<char>('A' + i % 58);
  for (uint32_t n = 0; n <= sizeof text; ++n) {
    const int32_t sum = LineChecksum(text, n);
    // A sum can be negative, as for abcdefgh above, so both bounds are checked.
    EXPECT_GT(sum, -kLineChecksumModulus) << n;
    EXPECT_LT(sum, kLineChecksumModulus) << n;
  }
}

}  // namespace
}  // namespace kv
