// LocalString: null and empty kept apart, copies, appends, the substring and search operations,
// trimming and number conversion.
#include "base/local_string.h"
#include "base/win.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

namespace kv {
namespace {

// The holder's text, or "(null)" for a null holder, so that null and empty stay distinguishable.
std::string Show(const LocalString& s) { return s.Get() != nullptr ? "\"" + std::string(s.Get()) + "\"" : "(null)"; }
// Formats an expected text the same way, so that a table row can hold a null pointer and still be
// compared as a string.
std::string Show(const char* text) { return text != nullptr ? "\"" + std::string(text) + "\"" : "(null)"; }

// Both states report length 0 and IsEmpty 1, so only Get() tells them apart, and a copy has to
// keep the difference.
TEST(LocalStringTest, NullAndEmptyAreDistinct) {
  LocalString null_holder;
  // The cast picks the narrow constructor; a bare nullptr would fit the wide one just as well.
  LocalString from_null(static_cast<const char*>(nullptr));
  LocalString empty("");
  EXPECT_EQ(null_holder.Get(), nullptr);
  EXPECT_EQ(from_null.Get(), nullptr);
  ASSERT_NE(empty.Get(), nullptr);
  for (const LocalString* s : {&null_holder, &empty}) {
    EXPECT_EQ(s->Length(), 0u);
    EXPECT_EQ(s->IsEmpty(), 1);
  }
  EXPECT_EQ(LocalString(null_holder).Get(), nullptr);
  EXPECT_NE(LocalString(empty).Get(), nullptr);
  EXPECT_EQ(LocalString("x").IsEmpty(), 0);

  LocalString released("text");
  released.Release();
  EXPECT_EQ(released.Get(), nullptr);
  // A second Release finds a null holder and must leave it null.
  released.Release();
  EXPECT_EQ(released.Get(), nullptr);
}

TEST(LocalStringTest, CopiesOwnTheirBlock) {
  LocalString a("abc");
  LocalString b(a);
  // Different addresses show that the copy has its own block and does not share the one of a.
  EXPECT_NE(a.Get(), b.Get());
  EXPECT_STREQ(b.Get(), "abc");
  LocalString moved(std::move(b));
  EXPECT_STREQ(moved.Get(), "abc");

  LocalString c("other");
  c = a;
  EXPECT_STREQ(c.Get(), "abc");
  // Source and target are one block here, so freeing the old text before copying would lose it.
  c = c;
  EXPECT_STREQ(c.Get(), "abc");
  c.Assign(c);
  EXPECT_STREQ(c.Get(), "abc");
  // The source lies in the block being replaced, so the new text must be taken before the old
  // block goes: abc from offset 1 gives bc.
  c.Assign(c.Get() + 1);  // a text inside the holder's own block
  EXPECT_STREQ(c.Get(), "bc");
  c.Assign(static_cast<const char*>(nullptr));
  EXPECT_EQ(c.Get(), nullptr);
  c.Assign(LocalString());
  EXPECT_EQ(c.Get(), nullptr);
}

TEST(LocalStringTest, FromWideText) {
  EXPECT_STREQ(LocalString(L"abc").Get(), "abc");
  EXPECT_EQ(LocalString(static_cast<const wchar_t*>(nullptr)).Get(), nullptr);
  LocalString s("old");
  s.Assign(L"");
  ASSERT_NE(s.Get(), nullptr);
  EXPECT_STREQ(s.Get(), "");

  // A character the code page cannot represent is replaced, not a failure.
  const wchar_t unpaired[] = {L'a', static_cast<wchar_t>(0xD800), L'b', 0};
  s.Assign(unpaired);
  ASSERT_NE(s.Get(), nullptr);
  std::string text = s.Get();
  // The replacement may take one byte or several, depending on the code page, so only the least
  // length and the two outer characters are checked.
  ASSERT_GE(text.size(), 3u);
  EXPECT_EQ(text.front(), 'a');
  EXPECT_EQ(text.back(), 'b');
}

// Text beyond ASCII goes through the ANSI code page: UTF-8 on Linux, and on Windows only where the
// process runs with the UTF-8 code page.
TEST(LocalStringTest, FromWideTextInTheUtf8CodePage) {
#ifdef _WIN32
  if (GetACP() != CP_UTF8) GTEST_SKIP() << "the ANSI code page is " << GetACP() << ", not UTF-8";
#endif
  // The literal is split before the last e because a hex escape takes in every hex digit that
  // follows it, and e is one.
  EXPECT_STREQ(LocalString(L"gr\u00fc\u00dfe").Get(),
               "gr\xc3\xbc\xc3\x9f"
               "e");
}

// A limit of 0 means no limit: abc with 0 is copied whole, while abcdef with 3 becomes abc. A null
// text returns 0 and leaves the holder as it was, unlike Assign, which makes it null.
TEST(LocalStringTest, AssignLimited) {
  const struct {
    const char* text;
    unsigned max;
    int result;
    const char* expected;
  } cases[] = {
      {"abcdef", 3, 1, "abc"}, {"abc", 0, 1, "abc"}, {"ab", 5, 1, "ab"}, {"", 0, 1, ""}, {nullptr, 3, 0, "keep"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Show(c.text));
    LocalString s("keep");
    EXPECT_EQ(s.AssignLimited(c.text, c.max), c.result);
    EXPECT_EQ(Show(s), Show(c.expected));
  }
}

// A null operand adds nothing: a null holder takes over the other text, and the result is null
// only when both are. Each row runs through both overloads, which must agree.
TEST(LocalStringTest, Append) {
  const struct {
    const char* holder;
    const char* other;
    const char* expected;
  } cases[] = {
      {nullptr, "x", "x"}, {"ab", nullptr, "ab"}, {"ab", "cd", "abcd"},
      {"", "cd", "cd"},    {"ab", "", "ab"},      {nullptr, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Show(c.holder) + " + " + Show(c.other));
    LocalString by_holder(c.holder);
    by_holder.Append(LocalString(c.other));
    EXPECT_EQ(Show(by_holder), Show(c.expected));
    LocalString by_text(c.holder);
    by_text.Append(c.other);
    EXPECT_EQ(Show(by_text), Show(c.expected));
  }

  LocalString self("ab");
  // Passing the holder itself is a no-op, whereas passing its text, as below, appends.
  self.Append(self);
  EXPECT_STREQ(self.Get(), "ab");
  self.Append(self.Get());  // the text is copied first, so this one doubles
  EXPECT_STREQ(self.Get(), "abab");
}

TEST(LocalStringTest, AllocateAndZeroFill) {
  LocalString s("old");
  ASSERT_EQ(s.Allocate(4), 1);
  EXPECT_STREQ(s.Get(), "");
  // Only four characters are written and no terminator, so the comparison below relies on a fifth,
  // already zeroed position after them.
  std::memcpy(s.Buffer(), "abcd", 4);
  EXPECT_STREQ(s.Get(), "abcd");
  s.ZeroFill();
  EXPECT_STREQ(s.Get(), "");
  // A zero in the first byte would be enough for an empty text; checking the last one shows that
  // the characters behind it were cleared too.
  EXPECT_EQ(s.Buffer()[3], 0);
  LocalString none;
  none.ZeroFill();
  EXPECT_EQ(none.Get(), nullptr);
}

// Counts past the end are cut to the text, and a count of 0 gives an empty text. Mid gives null
// once its start reaches the length: for hello, Mid(4, 0) is empty but Mid(5, 1) is null. A null
// holder gives null throughout.
TEST(LocalStringTest, LeftRightMid) {
  const LocalString hello("hello");
  const LocalString null_holder;
  const struct {
    const char* name;
    LocalString result;
    const char* expected;
  } cases[] = {
      {"Left 0", hello.Left(0), ""},
      {"Left 2", hello.Left(2), "he"},
      {"Left 5", hello.Left(5), "hello"},
      {"Left 9", hello.Left(9), "hello"},
      {"Right 0", hello.Right(0), ""},
      {"Right 2", hello.Right(2), "lo"},
      {"Right 5", hello.Right(5), "hello"},
      {"Right 9", hello.Right(9), "hello"},
      {"Mid 0 2", hello.Mid(0, 2), "he"},
      {"Mid 1 3", hello.Mid(1, 3), "ell"},
      {"Mid 3 9", hello.Mid(3, 9), "lo"},
      {"Mid 4 0", hello.Mid(4, 0), ""},
      {"Mid 5 1", hello.Mid(5, 1), nullptr},
      {"Mid 9 1", hello.Mid(9, 1), nullptr},
      {"null Left", null_holder.Left(3), nullptr},
      {"null Right", null_holder.Right(3), nullptr},
      {"null Mid", null_holder.Mid(1, 1), nullptr},
  };
  for (const auto& c : cases) EXPECT_EQ(Show(c.result), Show(c.expected)) << c.name;
}

// Positions count from 0: in a/b/c, Find meets the first slash at 1 and ReverseFind the last at 3.
// A null holder or null pattern gives -1 like an absent text. So does FindTextNoCase with an empty
// pattern on an empty holder, where strstr would report a match at the start.
TEST(LocalStringTest, Searches) {
  const LocalString path("a/b/c");
  const LocalString mixed("Hello World");
  const LocalString null_holder;
  const LocalString empty("");
  const struct {
    const char* name;
    int result;
    int expected;
  } cases[] = {
      {"Find", path.Find('/'), 1},
      {"Find absent", path.Find('x'), -1},
      {"Find on null", null_holder.Find('/'), -1},
      {"ReverseFind", path.ReverseFind('/'), 3},
      {"ReverseFind on null", null_holder.ReverseFind('/'), -1},
      {"FindText", path.FindText("b/"), 2},
      {"FindText absent", path.FindText("b/a"), -1},
      {"FindText null pattern", path.FindText(nullptr), -1},
      {"FindText on null", null_holder.FindText("a"), -1},
      {"FindTextNoCase", mixed.FindTextNoCase("WORLD"), 6},
      {"FindTextNoCase absent", mixed.FindTextNoCase("xyz"), -1},
      {"FindTextNoCase null pattern", mixed.FindTextNoCase(nullptr), -1},
      {"FindTextNoCase on empty", empty.FindTextNoCase(""), -1},
      {"FindTextNoCase on null", null_holder.FindTextNoCase("a"), -1},
  };
  for (const auto& c : cases) EXPECT_EQ(c.result, c.expected) << c.name;
  EXPECT_STREQ(mixed.Get(), "Hello World");  // the search lower-cases copies, not the text
}

// Null sorts before a text and equals null.
TEST(LocalStringTest, CompareNoCase) {
  EXPECT_EQ(LocalString().CompareNoCase(nullptr), 0);
  EXPECT_EQ(LocalString("a").CompareNoCase(nullptr), 1);
  EXPECT_EQ(LocalString().CompareNoCase("a"), -1);
  EXPECT_EQ(LocalString("Proc-Type").CompareNoCase("PROC-TYPE"), 0);
  // For two texts that differ, only the sign of the result is relied on, not its size.
  EXPECT_LT(LocalString("abc").CompareNoCase("ABD"), 0);
  EXPECT_GT(LocalString("abd").CompareNoCase("ABC"), 0);
}

TEST(LocalStringTest, EditingInPlace) {
  LocalString lower("MiXeD Case");
  lower.MakeLower();
  EXPECT_STREQ(lower.Get(), "mixed case");

  LocalString header("DEK-Info: x\r\n");
  header.RemoveChar('\r');
  header.RemoveChar('\n');
  EXPECT_STREQ(header.Get(), "DEK-Info: x");
  // Neighbouring and trailing matches are included, since a loop that steps on after each removal
  // could pass over the second of a pair.
  LocalString many("a\rb\r\rc\r");
  many.RemoveChar('\r');
  EXPECT_STREQ(many.Get(), "abc");

  LocalString name("dir\\sub\\file.txt");
  // The result is the number of characters replaced, here 2.
  EXPECT_EQ(name.BackslashesToSlashes(), 2u);
  EXPECT_STREQ(name.Get(), "dir/sub/file.txt");
  EXPECT_EQ(LocalString().BackslashesToSlashes(), 0u);

  // The editing calls must accept a null holder and must not turn it into an empty one.
  LocalString none;
  none.MakeLower();
  none.RemoveChar('x');
  none.Trim();
  EXPECT_EQ(none.Get(), nullptr);
}

// Blanks, tabs and line ends go from both ends, those between words stay, and a text of blanks
// alone becomes empty rather than null.
TEST(LocalStringTest, Trim) {
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"  a b  ", "a b"}, {"   ", ""}, {"", ""}, {"\t\r\nx\n", "x"}, {"x", "x"}, {"x  ", "x"}, {"  x", "x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Show(c.text));
    LocalString s(c.text);
    // Kept to compare after Trim: as the address may not change, a text with leading blanks has to
    // be moved to the front of its block.
    const char* block = s.Get();
    s.Trim();
    EXPECT_EQ(Show(s), Show(c.expected));
    EXPECT_EQ(s.Get(), block);  // trimmed in place: the block stays
  }
}

// Reading stops at the first character that is not part of the number. The limits of int are
// accepted and one step past either fails; the twenty nines would overflow 64 bits as well, so a
// wider intermediate type alone does not catch them. Empty and null texts fail.
TEST(LocalStringTest, ToInt) {
  const struct {
    const char* text;
    int result;
    int value;  // checked when the conversion succeeds
  } cases[] = {
      {"42", 1, 42},
      {"-17", 1, -17},
      {"  8", 1, 8},
      {"12abc", 1, 12},
      {"abc", 1, 0},  // no digits: 0 with success
      {"0", 1, 0},
      {"2147483647", 1, INT_MAX},
      {"-2147483648", 1, INT_MIN},
      {"2147483648", 0, 0},
      {"-2147483649", 0, 0},
      {"99999999999999999999", 0, 0},
      {"", 0, 0},
      {nullptr, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Show(c.text));
    // No row expects 12345, so a call that reports success without storing a value is noticed.
    // After a failure the value is not checked.
    int value = 12345;
    EXPECT_EQ(LocalString(c.text).ToInt(value), c.result);
    if (c.result == 1) {
      EXPECT_EQ(value, c.value);
    }
  }
}

}  // namespace
}  // namespace kv
