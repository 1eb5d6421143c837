// LocalWideString: conversion from the ANSI code page, copies and appends, number conversion,
// path joining with the native separator and the base provider's name.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "base/local_string.h"
#include "base/win.h"

namespace kv {
namespace {

// Quotes keep an empty holder, shown as a pair of quotes, apart from a null one.
std::wstring Show(const LocalWideString& s) {
  return s.Get() != nullptr ? L"\"" + std::wstring(s.Get()) + L"\"" : L"(null)";
}
std::wstring Show(const wchar_t* text) { return text != nullptr ? L"\"" + std::wstring(text) + L"\"" : L"(null)"; }

// The path written with '/' for the native separator.
std::wstring Native(std::wstring path) {
  // Lets the path table be written once for all platforms; where the separator already is a slash
  // the path comes back unchanged.
  for (wchar_t& c : path) {
    if (c == L'/') c = kWidePathSeparator;
  }
  return path;
}

// Null sources give a null holder, while an empty text gives a non-null holder of length 0. The
// casts are needed to choose between the narrow and the wide constructor.
TEST(LocalWideStringTest, Construction) {
  EXPECT_EQ(LocalWideString().Get(), nullptr);
  EXPECT_EQ(LocalWideString(static_cast<const char*>(nullptr)).Get(), nullptr);
  EXPECT_EQ(LocalWideString(static_cast<const wchar_t*>(nullptr)).Get(), nullptr);
  EXPECT_STREQ(LocalWideString("abc").Get(), L"abc");
  EXPECT_STREQ(LocalWideString(L"wide").Get(), L"wide");
  LocalWideString empty("");
  ASSERT_NE(empty.Get(), nullptr);
  EXPECT_EQ(empty.IsEmpty(), 1);
  EXPECT_EQ(empty.Length(), 0u);
  EXPECT_EQ(LocalWideString().IsEmpty(), 1);
  EXPECT_EQ(LocalWideString(L"x").IsEmpty(), 0);
  EXPECT_EQ(LocalWideString(L"four").Length(), 4u);

  LocalWideString a(L"abc");
  LocalWideString b(a);
  // The copy must have a block of its own.
  EXPECT_NE(a.Get(), b.Get());
  EXPECT_STREQ(b.Get(), L"abc");
}

// Narrow text beyond ASCII is read in the ANSI code page: UTF-8 on Linux, and on Windows only where
// the process runs with the UTF-8 code page.
TEST(LocalWideStringTest, ConstructionFromUtf8) {
#ifdef _WIN32
  if (GetACP() != CP_UTF8) GTEST_SKIP() << "the ANSI code page is " << GetACP() << ", not UTF-8";
#endif
  // The literal is split because the last e would otherwise be read as part of the hex escape
  // before it.
  EXPECT_STREQ(LocalWideString("gr\xc3\xbc\xc3\x9f"
                               "e")
                   .Get(),
               L"gr\u00fc\u00dfe");
}

TEST(LocalWideStringTest, AssignAndAppend) {
  LocalWideString s(L"old");
  s.Assign(L"new");
  EXPECT_STREQ(s.Get(), L"new");
  // Works only if the new text is taken before the old block is given up: new from offset 1 gives
  // ew.
  s.Assign(s.Get() + 1);  // a text inside the holder's own block
  EXPECT_STREQ(s.Get(), L"ew");
  s = s;
  EXPECT_STREQ(s.Get(), L"ew");
  // An empty holder assigns an empty text, not null; the null pointer further down does give null.
  s.Assign(LocalWideString(L""));
  ASSERT_NE(s.Get(), nullptr);
  EXPECT_STREQ(s.Get(), L"");
  s.Assign(static_cast<const wchar_t*>(nullptr));
  EXPECT_EQ(s.Get(), nullptr);

  const struct {
    const wchar_t* holder;
    const wchar_t* other;
    const wchar_t* expected;
  } cases[] = {{nullptr, L"x", L"x"}, {L"ab", nullptr, L"ab"}, {L"ab", L"cd", L"abcd"}, {nullptr, nullptr, nullptr}};
  // Each row runs through both overloads, by holder and by pointer, and they must agree; null adds
  // nothing on either side.
  for (const auto& c : cases) {
    LocalWideString by_holder(c.holder);
    by_holder.Append(LocalWideString(c.other));
    EXPECT_EQ(Show(by_holder), Show(c.expected));
    LocalWideString by_text(c.holder);
    by_text.Append(c.other);
    EXPECT_EQ(Show(by_text), Show(c.expected));
  }
  LocalWideString self(L"ab");
  // Appending the holder to itself changes nothing, as with LocalString.
  self.Append(self);
  EXPECT_STREQ(self.Get(), L"ab");
}

TEST(LocalWideStringTest, AllocateLeftRight) {
  LocalWideString s;
  ASSERT_EQ(s.Allocate(3), 1);
  EXPECT_STREQ(s.Get(), L"");
  // One character is written without a terminator; the comparison below holds because the rest of
  // the block is already zero.
  s.Buffer()[0] = L'x';
  EXPECT_STREQ(s.Get(), L"x");

  const LocalWideString hello(L"hello");
  EXPECT_STREQ(hello.Left(2).Get(), L"he");
  EXPECT_STREQ(hello.Left(9).Get(), L"hello");
  EXPECT_STREQ(hello.Right(2).Get(), L"lo");
  EXPECT_STREQ(hello.Right(5).Get(), L"hello");
  EXPECT_EQ(LocalWideString().Left(1).Get(), nullptr);
  EXPECT_EQ(LocalWideString().Right(1).Get(), nullptr);
}

// Stricter than LocalString::ToInt for a zero result: abc fails here but succeeds there. A zero
// counts only if the text is all digits, so 0 passes and 0x fails, while 12abc still gives 12.
// Values outside int fail, as do empty and null texts.
TEST(LocalWideStringTest, ToInt) {
  const struct {
    const wchar_t* text;
    int result;
    int value;  // checked when the conversion succeeds
  } cases[] = {
      {L"42", 1, 42},
      {L"-17", 1, -17},
      {L"12abc", 1, 12},  // trailing text does not matter for a nonzero value
      {L"0", 1, 0},
      {L"abc", 0, 0},  // 0 read from a text that is not all digits fails
      {L"0x", 0, 0},
      {L"2147483647", 1, INT_MAX},
      {L"-2147483648", 1, INT_MIN},
      {L"2147483648", 0, 0},
      {L"-2147483649", 0, 0},
      {L"", 0, 0},
      {nullptr, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Show(c.text).c_str());
    // A value no row expects, so success without a stored result shows up.
    int value = 12345;
    EXPECT_EQ(LocalWideString(c.text).ToInt(value), c.result);
    if (c.result == 1) {
      EXPECT_EQ(value, c.value);
    }
  }
}

// A separator is added when neither part has one and dropped when both do: dir/ and /file give
// dir/file. A null folder takes the component as it is, with no separator put in front, and a null
// component leaves the folder alone.
TEST(LocalWideStringTest, AppendPathPutsOneSeparatorBetweenTheParts) {
  const struct {
    const wchar_t* folder;
    const wchar_t* component;
    const wchar_t* expected;  // '/' stands for the native separator
  } cases[] = {
      {L"dir", L"file", L"dir/file"},  {L"dir/", L"file", L"dir/file"}, {L"dir/", L"/file", L"dir/file"},
      {L"dir", L"/file", L"dir/file"}, {L"/", L"file", L"/file"},       {nullptr, L"file", L"file"},
      {nullptr, L"/file", L"/file"},   {L"dir", nullptr, L"dir"},       {nullptr, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Show(c.folder) + L" + " + Show(c.component));
    // The string made by Native lives only until the end of this statement, so the holder needs
    // its own copy of the text.
    LocalWideString path(c.folder != nullptr ? Native(c.folder).c_str() : nullptr);
    path.AppendPath(c.component != nullptr ? Native(c.component).c_str() : nullptr);
    // A null expectation skips Native, which takes a std::wstring and cannot be built from a null
    // pointer.
    EXPECT_EQ(Show(path), c.expected != nullptr ? Show(Native(c.expected).c_str()) : Show(c.expected));
  }
}

// The result reads like a comparison, not a yes or no: 0 is a match, with case ignored, and -1
// stands for a null holder. For other texts, the empty one included, only a nonzero result is
// required.
TEST(LocalWideStringTest, IsBaseProviderName) {
  EXPECT_EQ(LocalWideString().IsBaseProviderName(), -1);
  EXPECT_EQ(LocalWideString(L"Microsoft Base Cryptographic Provider v1.0").IsBaseProviderName(), 0);
  EXPECT_EQ(LocalWideString(L"MICROSOFT BASE CRYPTOGRAPHIC PROVIDER V1.0").IsBaseProviderName(), 0);
  EXPECT_NE(LocalWideString(L"Microsoft Enhanced Cryptographic Provider v1.0").IsBaseProviderName(), 0);
  EXPECT_NE(LocalWideString(L"").IsBaseProviderName(), 0);
}

}  // namespace
}  // namespace kv
