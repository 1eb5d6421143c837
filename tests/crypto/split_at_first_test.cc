/*
 * Splits text at the first separator into two trimmed parts, and checks that a failed split
 * changes neither output.
 */
#include "crypto/split_at_first.h"

#include <gtest/gtest.h>

#include <string>

namespace kv {
namespace {

// Keeps a null string distinct from an empty one and avoids building a std::string from null.
std::string Text(const LocalString& s) { return s.Get() != nullptr ? s.Get() : "(null)"; }

TEST(SplitAtFirst, SplitsAtTheFirstSeparatorAndTrimsBothParts) {
  const struct {
    const char* text;
    char separator;
    const char* before;
    const char* after;
  } rows[] = {
      {"  a , b  c , d  ", ',', "a", "b  c , d"},
      {"DEK-Info: AES-CBC,00,256,128\r\n", ':', "DEK-Info", "AES-CBC,00,256,128"},
      {",rest", ',', "", "rest"},
      {"name,", ',', "name", ""},
      {" , ", ',', "", ""},
  };
  for (const auto& row : rows) {
    // Old values show that both outputs are replaced, even by an empty part: ",rest" must give ""
    // and not "old".
    LocalString before("old");
    LocalString after("old");
    ASSERT_TRUE(SplitAtFirst(row.text, before, after, row.separator)) << row.text;
    EXPECT_EQ(Text(before), row.before) << row.text;
    EXPECT_EQ(Text(after), row.after) << row.text;
  }
}

TEST(SplitAtFirst, WithoutTheSeparatorLeavesTheOutputsAlone) {
  LocalString before("old before");
  LocalString after("old after");
  EXPECT_FALSE(SplitAtFirst("no comma here", before, after, ','));
  EXPECT_FALSE(SplitAtFirst(nullptr, before, after, ','));
  EXPECT_EQ(Text(before), "old before");
  EXPECT_EQ(Text(after), "old after");
}

TEST(SplitAtFirst, TheTextMayBeOneOfTheOutputs) {
  LocalString name;
  LocalString value("AES-CBC , 00, 256");
  // The input points into value's own buffer, so both parts must be taken from it before value is
  // overwritten.
  ASSERT_TRUE(SplitAtFirst(value.Get(), name, value, ','));
  EXPECT_EQ(Text(name), "AES-CBC");
  EXPECT_EQ(Text(value), "00, 256");
}

}  // namespace
}  // namespace kv
