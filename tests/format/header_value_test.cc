/*
 * Checks how a value is cut into header lines and appended to the text a holder already has, or to
 * a null holder.
 */
#include "format/header_value.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kv {
namespace {

TEST(WrapHeaderValue, WritesLinesOfOneSpaceAndSixtyFourCharacters) {
  // Exact multiples such as 64 and 128 end without an extra empty line, and length 0 adds no line
  // yet succeeds; 344 gives five full lines and one of 24.
  const struct {
    size_t length;
    std::vector<size_t> lines;
  } rows[] = {
      {0, {}}, {1, {1}}, {63, {63}}, {64, {64}}, {65, {64, 1}}, {128, {64, 64}}, {344, {64, 64, 64, 64, 64, 24}}};
  for (const auto& row : rows) {
    std::string text;
    for (size_t i = 0; i < row.length; ++i)
      text += "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"[i % 64];
    std::string expected = "Key-Info: RSA,\r\n";
    size_t at = 0;
    for (size_t n : row.lines) {
      expected += " " + text.substr(at, n) + "\r\n";
      at += n;
    }
    LocalString out("Key-Info: RSA,\r\n");
    ASSERT_TRUE(WrapHeaderValue(out, text.c_str())) << row.length;
    EXPECT_EQ(std::string(out.Get()), expected) << row.length;
  }
}

TEST(WrapHeaderValue, StartsANullHolder) {
  LocalString out;
  ASSERT_TRUE(WrapHeaderValue(out, "abc"));
  EXPECT_STREQ(out.Get(), " abc\r\n");
}

}  // namespace
}  // namespace kv
