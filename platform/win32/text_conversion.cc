// MultiByteToWideChar and WideCharToMultiByte with the Windows size protocol. Every narrow code page
// of the system is UTF-8 here; wide text is UTF-32.
#include <climits>
#include <cstring>
#include <cwchar>
#include <string_view>

#include "kvarchiv/platform/winbase.h"
#include "win32/guard.h"
#include "win32/utf8.h"

namespace kvplatform {
namespace {

// Converts between UTF-8 and UTF-32 one character at a time, both directions using the same size
// protocol. The loop counts the whole output even past the end of the buffer, a size of zero only
// measures, and a buffer that is too small is filled as far as it goes before the call fails.
// Arguments, code page and flags are checked before any output is written. The system code pages
// and CP_UTF8 differ in the flags they accept and, when encoding, in what replaces a value UTF-8
// cannot carry. Empty input is refused, which leaves 0 to mean failure.
bool IsSystemCodePage(UINT code_page) {
  return code_page == CP_ACP || code_page == CP_OEMCP || code_page == CP_MACCP || code_page == CP_THREAD_ACP;
}

int FailConversion(DWORD code) {
  SetLastError(code);
  return 0;
}

// The default character of an ANSI conversion: one character of default_char, "?" when none is given.
bool DefaultCharacter(LPCCH default_char, std::string* out) {
  if (default_char == nullptr) {
    *out = "?";
    return true;
  }
  // The terminator is part of the view because DecodeUtf8 needs at least one byte: an empty
  // default_char then yields a single NUL. Of a longer string only the first character is kept, so
  // C3 A9 3F gives C3 A9.
  const std::string_view text(default_char, std::strlen(default_char) + 1);
  size_t end = 0;
  bool valid;
  DecodeUtf8(text, &end, &valid);
  out->assign(default_char, end);
  return valid;
}

}  // namespace
}  // namespace kvplatform

using kvplatform::FailConversion;

extern "C" {

int WINAPI MultiByteToWideChar(UINT code_page, DWORD flags, LPCCH text, int bytes, LPWSTR wide, int wide_chars) {
  return kvplatform::Win32Guard<int>(0, [&]() -> int {
    if (text == nullptr || bytes == 0 || bytes < -1 || wide_chars < 0 || (wide_chars > 0 && wide == nullptr)) {
      return FailConversion(ERROR_INVALID_PARAMETER);
    }
    const bool system_page = kvplatform::IsSystemCodePage(code_page);
    if (!system_page && code_page != CP_UTF8) return FailConversion(ERROR_INVALID_PARAMETER);
    // MB_PRECOMPOSED is accepted for the system pages but changes nothing in the conversion.
    const DWORD allowed = MB_ERR_INVALID_CHARS | (system_page ? MB_PRECOMPOSED : 0);
    if ((flags & ~allowed) != 0) return FailConversion(ERROR_INVALID_FLAGS);

    // With -1 the terminator is converted and counted too, so "ab" gives 3; an explicit length
    // adds none.
    const size_t length = bytes == -1 ? std::strlen(text) + 1 : static_cast<size_t>(bytes);
    const std::string_view input(text, length);
    size_t position = 0;
    size_t written = 0;
    bool valid;
    while (position < input.size()) {
      const char32_t value = kvplatform::DecodeUtf8(input, &position, &valid);
      // Without the flag, an ill-formed sequence goes on as U+FFFD and counts as one character.
      if (!valid && (flags & MB_ERR_INVALID_CHARS) != 0) return FailConversion(ERROR_NO_UNICODE_TRANSLATION);
      // Each decoded character takes one element: the four bytes of U+1F600 count as 1.
      if (wide_chars > 0 && written < static_cast<size_t>(wide_chars)) wide[written] = static_cast<wchar_t>(value);
      ++written;
    }
    if (wide_chars > 0 && written > static_cast<size_t>(wide_chars)) {
      return FailConversion(ERROR_INSUFFICIENT_BUFFER);
    }
    return static_cast<int>(written);
  });
}

int WINAPI WideCharToMultiByte(UINT code_page, DWORD flags, LPCWCH wide, int wide_chars, LPSTR text, int bytes,
                               LPCCH default_char, LPBOOL used_default) {
  return kvplatform::Win32Guard<int>(0, [&]() -> int {
    if (wide == nullptr || wide_chars == 0 || wide_chars < -1 || bytes < 0 || (bytes > 0 && text == nullptr)) {
      return FailConversion(ERROR_INVALID_PARAMETER);
    }
    const bool system_page = kvplatform::IsSystemCodePage(code_page);
    if (!system_page && code_page != CP_UTF8) return FailConversion(ERROR_INVALID_PARAMETER);
    // As on Windows, UTF-8 has no default character: it writes U+FFFD or fails instead.
    if (!system_page && (default_char != nullptr || used_default != nullptr)) {
      return FailConversion(ERROR_INVALID_PARAMETER);
    }
    const DWORD allowed = system_page ? WC_NO_BEST_FIT_CHARS : WC_ERR_INVALID_CHARS;
    if ((flags & ~allowed) != 0) return FailConversion(ERROR_INVALID_FLAGS);

    std::string replacement;
    // A system page writes the caller's default character or "?"; CP_UTF8 writes the three bytes
    // of U+FFFD.
    if (system_page) {
      if (!kvplatform::DefaultCharacter(default_char, &replacement)) return FailConversion(ERROR_INVALID_PARAMETER);
    } else {
      char encoded[4];
      replacement.assign(encoded, kvplatform::EncodeUtf8(kvplatform::kReplacementCharacter, encoded));
    }

    const size_t length = wide_chars == -1 ? std::wcslen(wide) + 1 : static_cast<size_t>(wide_chars);
    size_t written = 0;
    bool defaulted = false;
    char encoded[4];
    for (size_t i = 0; i < length; ++i) {
      const char32_t value = static_cast<char32_t>(wide[i]);
      std::string_view piece;
      if (kvplatform::IsScalarValue(value)) {
        piece = std::string_view(encoded, kvplatform::EncodeUtf8(value, encoded));
      } else {
        if ((flags & WC_ERR_INVALID_CHARS) != 0) return FailConversion(ERROR_NO_UNICODE_TRANSLATION);
        defaulted = true;
        piece = replacement;
      }
      // Bytes are stored singly, so a character can be cut at the end of the buffer: U+00E9 with
      // room for one byte stores C3, counts 2, and the call fails below.
      for (char c : piece) {
        if (bytes > 0 && written < static_cast<size_t>(bytes)) text[written] = c;
        ++written;
      }
      // The count must fit the int result; testing it after each character stops an oversized
      // conversion early.
      if (written > static_cast<size_t>(INT_MAX)) return FailConversion(ERROR_INVALID_PARAMETER);
    }
    // Set before the size check, so the caller also gets it when only measuring or when the buffer
    // is too small. Earlier failures leave it untouched.
    if (used_default != nullptr) *used_default = defaulted ? TRUE : FALSE;
    if (bytes > 0 && written > static_cast<size_t>(bytes)) return FailConversion(ERROR_INSUFFICIENT_BUFFER);
    return static_cast<int>(written);
  });
}

}  // extern "C"
