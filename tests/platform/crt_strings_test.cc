// Case-insensitive comparisons and lower-casing in the "C" locale.
#include <gtest/gtest.h>

#include <cerrno>

#include "kvarchiv/platform.h"

namespace {

// Reduces a comparison result to -1, 0 or 1, since the size of a non-zero result carries no
// meaning. For -32 it computes 0 - 1 = -1.
int Sign(int value) { return (value > 0) - (value < 0); }

TEST(CrtStringsTest, CaseInsensitiveComparisons) {
  struct Case {
    const char* a;
    const char* b;
    int sign;
  } cases[] = {
      {"Hello", "hELLO", 0},
      {"abc", "abd", -1},
      {"abc", "ab", 1},
      {"", "", 0},
      {"_", "A", -1},                // Windows compares lower-cased: '_' (0x5F) sorts before 'a' (0x61)
      {"\xC3\x89", "\xC3\xA9", -1},  // beyond ASCII nothing folds in the "C" locale
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Sign(_stricmp(c.a, c.b)), c.sign) << c.a << " " << c.b;
  }
  // The first 7 characters, "PREFIX-", match without case. The eighth compares 'o' with 't' and
  // differs.
  EXPECT_EQ(_strnicmp("PREFIX-one", "prefix-TWO", 7), 0);
  EXPECT_NE(_strnicmp("PREFIX-one", "prefix-TWO", 8), 0);
  EXPECT_EQ(_wcsicmp(L"Microsoft Base Cryptographic Provider v1.0", L"MICROSOFT base cryptographic PROVIDER V1.0"), 0);
  // By raw code 'a' (0x61) sorts after 'B' (0x42), so a negative result shows that folding comes
  // before ordering.
  EXPECT_LT(_wcsicmp(L"a", L"B"), 0);
  EXPECT_NE(_wcsicmp(L"\u00C9", L"\u00E9"), 0);

  errno = 0;
  EXPECT_EQ(_stricmp(nullptr, "a"), _NLSCMPERROR);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(_wcsicmp(L"a", nullptr), _NLSCMPERROR);
}

TEST(CrtStringsTest, LowerCasingInPlace) {
  char text[] = "MiXeD 123 \xC3\x89";
  EXPECT_EQ(_strlwr_s(text, sizeof(text)), 0);
  EXPECT_STREQ(text, "mixed 123 \xC3\x89");
  wchar_t wide[] = L"ABC\u00C9";
  // The size counts the terminator: four letters and one zero make 5.
  EXPECT_EQ(_wcslwr_s(wide, 5), 0);
  EXPECT_EQ(std::wstring(wide), L"abc\u00C9");

  // No terminator lies within the 3 given chars, so the call must fail and empty the string rather
  // than read on.
  char unterminated[3] = {'A', 'B', 'C'};
  errno = 0;
  EXPECT_EQ(_strlwr_s(unterminated, sizeof(unterminated)), EINVAL);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(unterminated[0], '\0');
  EXPECT_EQ(_strlwr_s(nullptr, 4), EINVAL);
  EXPECT_EQ(_wcslwr_s(wide, 0), EINVAL);
}

}  // namespace
