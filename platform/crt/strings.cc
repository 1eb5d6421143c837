// Case-insensitive comparison and lower-casing in the default "C" locale, where only A-Z fold.
#include <cerrno>
#include <cstring>
#include <cwchar>

#include "kvarchiv/platform/winbase.h"

namespace {

template <typename Char>
Char Lower(Char c) {
  return c >= Char('A') && c <= Char('Z') ? static_cast<Char>(c - Char('A') + Char('a')) : c;
}

// Compares up to count characters of the lower-cased texts, as the Windows functions do.
template <typename Char, typename Unit>
int CompareNoCase(const Char* a, const Char* b, size_t count) {
  if (a == nullptr || b == nullptr) {
    errno = EINVAL;
    return _NLSCMPERROR;
  }
  for (size_t i = 0; i < count; ++i) {
    const Unit x = static_cast<Unit>(Lower(a[i]));
    const Unit y = static_cast<Unit>(Lower(b[i]));
    if (x != y) return x < y ? -1 : 1;
    if (x == 0) break;
  }
  return 0;
}

template <typename Char>
errno_t LowerInPlace(Char* text, size_t size) {
  if (text == nullptr || size == 0) {
    errno = EINVAL;
    return EINVAL;
  }
  size_t length = 0;
  while (length < size && text[length] != Char(0)) ++length;
  if (length == size) {
    text[0] = Char(0);  // no terminator within size: the text is reset
    errno = EINVAL;
    return EINVAL;
  }
  for (size_t i = 0; i < length; ++i) text[i] = Lower(text[i]);
  return 0;
}

}  // namespace

extern "C" {

int _stricmp(const char* a, const char* b) { return CompareNoCase<char, unsigned char>(a, b, SIZE_MAX); }

int _strnicmp(const char* a, const char* b, size_t count) { return CompareNoCase<char, unsigned char>(a, b, count); }

int _wcsicmp(const wchar_t* a, const wchar_t* b) { return CompareNoCase<wchar_t, char32_t>(a, b, SIZE_MAX); }

errno_t _strlwr_s(char* text, size_t size) { return LowerInPlace(text, size); }

errno_t _wcslwr_s(wchar_t* text, size_t size) { return LowerInPlace(text, size); }

}  // extern "C"
