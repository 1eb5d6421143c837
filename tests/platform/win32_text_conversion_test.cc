// MultiByteToWideChar and WideCharToMultiByte: UTF-8 <-> UTF-32 with the Windows size protocol.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kvarchiv/platform.h"

namespace {

// Converts with a size query first, then into a buffer of exactly that size.
std::wstring ToWide(UINT code_page, DWORD flags, const std::string& text, int bytes) {
  // A null buffer with a room of 0 asks for the size alone. The count is in wide characters and
  // includes the terminator when bytes is -1, so "abc" gives 4.
  const int needed = MultiByteToWideChar(code_page, flags, text.c_str(), bytes, nullptr, 0);
  // The marker matches no expected text in the table, so a refused conversion shows up as a plain
  // mismatch in the caller.
  if (needed == 0) return L"<failed>";
  std::vector<wchar_t> wide(needed);
  // The second call must return the same count as the query, with a buffer that has no spare room.
  EXPECT_EQ(MultiByteToWideChar(code_page, flags, text.c_str(), bytes, wide.data(), needed), needed);
  return std::wstring(wide.begin(), wide.end());
}

struct ToWideCase {
  const char* name;
  // A std::string so that a zero can stand inside the text. With bytes at -1 the terminator that
  // c_str() supplies ends the input.
  std::string text;
  int bytes;
  std::wstring expected;  // with the terminator when bytes is -1
};

// An ill-formed sequence gives one U+FFFD for the longest prefix that could still have become a
// character, then decoding resumes at the next byte. E2 82 before "A" is such a prefix and gives
// one. In ED A0 80 the A0 cannot follow ED, so each of the three bytes gives its own. F4 90 80 80
// gives four for the same reason.
TEST(TextConversionTest, MultiByteToWideCharDecodesAndReplacesMaximalSubparts) {
  const ToWideCase cases[] = {
      {"terminator counted", "abc", -1, std::wstring(L"abc", 4)},
      {"explicit length", "abcdef", 3, L"abc"},
      {"two bytes", "\xC3\xA9", -1, std::wstring(L"\u00E9", 2)},
      {"three bytes", "\xE2\x82\xAC", 3, L"\u20AC"},
      {"four bytes, one wide character", "\xF0\x9F\x98\x80", 4, std::wstring(1, wchar_t(0x1F600))},
      {"truncated at the end", "a\xC3", 2, L"a\uFFFD"},
      {"truncated before ASCII",
       "\xE2\x82"
       "A",
       3, L"\uFFFDA"},
      {"overlong form", "\xC0\x80", 2, L"\uFFFD\uFFFD"},
      {"encoded surrogate", "\xED\xA0\x80", 3, L"\uFFFD\uFFFD\uFFFD"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", 4, L"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"invalid lead bytes", "\xF5\x80", 2, L"\uFFFD\uFFFD"},
      {"four-byte prefix", "\xF0\x9F\x98x", 4, L"\uFFFDx"},
      {"embedded zero", std::string("a\0b", 3), 3, std::wstring(L"a\0b", 3)},
  };
  for (const ToWideCase& c : cases) {
    // The same table runs under both code pages, because CP_ACP is expected to decode as UTF-8
    // here.
    EXPECT_EQ(ToWide(CP_ACP, 0, c.text, c.bytes), c.expected) << c.name;
    EXPECT_EQ(ToWide(CP_UTF8, 0, c.text, c.bytes), c.expected) << c.name;
  }
}

TEST(TextConversionTest, MultiByteToWideCharSizeProtocolAndRefusals) {
  wchar_t wide[8];
  // "abc" and its terminator need exactly 4 places, so 4 succeeds and 3 below must fail.
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", -1, wide, 4), 4);
  SetLastError(0);
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", -1, wide, 3), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  // The strict flag is accepted with CP_ACP as well and does not disturb well-formed text: C3 A9
  // is one wide character.
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, "\xC3\xA9", 2, wide, 8), 1);

  // Each row breaks one rule of the call and names the error it must leave. The return value is 0
  // in each case, so only the last error tells the reasons apart.
  struct Refusal {
    const char* name;
    UINT code_page;
    DWORD flags;
    const char* text;
    int bytes;
    wchar_t* out;
    int room;
    DWORD error;
  } refusals[] = {
      {"ill-formed under MB_ERR_INVALID_CHARS", CP_UTF8, MB_ERR_INVALID_CHARS, "a\x80", 2, wide, 8,
       ERROR_NO_UNICODE_TRANSLATION},
      {"null text", CP_ACP, 0, nullptr, -1, wide, 8, ERROR_INVALID_PARAMETER},
      {"zero length", CP_ACP, 0, "abc", 0, wide, 8, ERROR_INVALID_PARAMETER},
      {"length below -1", CP_ACP, 0, "abc", -2, wide, 8, ERROR_INVALID_PARAMETER},
      {"room without buffer", CP_ACP, 0, "abc", -1, nullptr, 8, ERROR_INVALID_PARAMETER},
      {"unknown code page", 1252, 0, "abc", -1, wide, 8, ERROR_INVALID_PARAMETER},
      {"flag UTF-8 does not take", CP_UTF8, MB_PRECOMPOSED, "abc", -1, wide, 8, ERROR_INVALID_FLAGS},
  };
  for (const Refusal& r : refusals) {
    // Clearing the error first keeps the code of the previous row from satisfying this one.
    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(r.code_page, r.flags, r.text, r.bytes, r.out, r.room), 0) << r.name;
    EXPECT_EQ(GetLastError(), r.error) << r.name;
  }
}

struct ToNarrowCase {
  const char* name;
  UINT code_page;
  DWORD flags;
  std::wstring wide;
  const char* default_char;
  // Decides whether a pointer for the used-default flag is passed at all. Under CP_UTF8 passing
  // one is itself an error, even for plain ASCII.
  bool pass_used_default;
  std::string expected;  // empty: the call fails
  // Compared only when the pointer was passed and the call succeeds.
  BOOL used_default;
  DWORD error;
};

TEST(TextConversionTest, WideCharToMultiByteEncodesAndDefaultsAsWindows) {
  const wchar_t surrogate = static_cast<wchar_t>(0xD800);
  // One past the last code point, U+10FFFF. Holding it takes a wchar_t wider than 16 bits, as does
  // the single-character U+1F600 in the table.
  const wchar_t too_large = static_cast<wchar_t>(0x110000);
  // The two code pages treat a character they cannot encode differently. CP_ACP writes "?" or the
  // given default character and reports it through the flag, while CP_UTF8 writes U+FFFD as the
  // three bytes EF BF BD, or fails under WC_ERR_INVALID_CHARS.
  const ToNarrowCase cases[] = {
      {"ASCII", CP_ACP, 0, L"abc", nullptr, true, "abc", FALSE, 0},
      {"two and four bytes", CP_ACP, 0, std::wstring(L"\u00E9") + wchar_t(0x1F600), nullptr, true,
       "\xC3\xA9\xF0\x9F\x98\x80", FALSE, 0},
      {"surrogate becomes ?", CP_ACP, 0, std::wstring(L"a") + surrogate, nullptr, true, "a?", TRUE, 0},
      {"above U+10FFFF becomes ?", CP_ACP, 0, std::wstring(1, too_large), nullptr, true, "?", TRUE, 0},
      {"given default character", CP_ACP, WC_NO_BEST_FIT_CHARS, std::wstring(1, surrogate), "*", true, "*", TRUE, 0},
      {"UTF-8 writes U+FFFD", CP_UTF8, 0, std::wstring(1, surrogate), nullptr, false, "\xEF\xBF\xBD", FALSE, 0},
      {"UTF-8 refuses under WC_ERR_INVALID_CHARS", CP_UTF8, WC_ERR_INVALID_CHARS, std::wstring(1, surrogate), nullptr,
       false, "", FALSE, ERROR_NO_UNICODE_TRANSLATION},
      {"UTF-8 takes no used_default", CP_UTF8, 0, L"abc", nullptr, true, "", FALSE, ERROR_INVALID_PARAMETER},
      {"UTF-8 takes no default character", CP_UTF8, 0, L"abc", "?", false, "", FALSE, ERROR_INVALID_PARAMETER},
      {"ANSI takes no WC_ERR_INVALID_CHARS", CP_ACP, WC_ERR_INVALID_CHARS, L"abc", nullptr, false, "", FALSE,
       ERROR_INVALID_FLAGS},
      {"unknown code page", 437, 0, L"abc", nullptr, false, "", FALSE, ERROR_INVALID_PARAMETER},
  };
  for (const ToNarrowCase& c : cases) {
    const int length = static_cast<int>(c.wide.size());
    // 2 is neither TRUE nor FALSE, so the check at the end also fails if the calls never store a
    // result.
    BOOL used = 2;
    BOOL* used_pointer = c.pass_used_default ? &used : nullptr;
    SetLastError(0);
    const int needed =
        WideCharToMultiByte(c.code_page, c.flags, c.wide.data(), length, nullptr, 0, c.default_char, used_pointer);
    // A refusal must already happen in the size query, so no conversion is tried for these rows.
    if (c.expected.empty()) {
      EXPECT_EQ(needed, 0) << c.name;
      EXPECT_EQ(GetLastError(), c.error) << c.name;
      continue;
    }
    // An assertion rather than an expectation, since the size is used next to allocate the output.
    ASSERT_EQ(needed, static_cast<int>(c.expected.size())) << c.name;
    std::string out(needed, '\0');
    EXPECT_EQ(WideCharToMultiByte(c.code_page, c.flags, c.wide.data(), length, out.data(), needed, c.default_char,
                                  used_pointer),
              needed)
        << c.name;
    EXPECT_EQ(out, c.expected) << c.name;
    if (c.pass_used_default) {
      EXPECT_EQ(used, c.used_default) << c.name;
    }
  }
}

TEST(TextConversionTest, WideCharToMultiByteSizeProtocol) {
  char out[8];
  // With a length of -1 the terminator is converted and counted: two letters and a zero make 3.
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, L"ab", -1, nullptr, 0, nullptr, nullptr), 3);
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, L"ab", -1, out, 3, nullptr, nullptr), 3);
  EXPECT_STREQ(out, "ab");
  SetLastError(0);
  // U+00E9 takes two bytes in UTF-8, so room for one must fail instead of writing half a
  // character.
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, L"\u00E9", 1, out, 1, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  SetLastError(0);
  // A length of 0 is refused as a bad parameter, not treated as an empty text that converts to
  // nothing.
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, L"ab", 0, out, 8, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  SetLastError(0);
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, nullptr, -1, out, 8, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

}  // namespace
