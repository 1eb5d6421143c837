// UTF-8 decoding with the maximal-subpart rule, and encoding.
#include "win32/utf8.h"

namespace kvplatform {

// Decodes and encodes UTF-8 one character at a time, and ToWide and ToUtf8 loop over these steps
// for whole strings. Decoding needs *position inside the text, since the first byte is read
// without a bounds check, and it moves on by at least one byte even on bad input, so such loops
// end. Encoding does not check its value; ToUtf8 tests it first and fails on one that is not a
// scalar value.
char32_t DecodeUtf8(std::string_view text, size_t* position, bool* valid) {
  const auto byte = [&](size_t at) { return static_cast<unsigned char>(text[at]); };
  const size_t start = *position;
  const unsigned char lead = byte(start);
  *valid = true;
  *position = start + 1;
  if (lead < 0x80) return lead;

  size_t length;
  char32_t value;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  // C0 and C1 are left out because they could only begin overlong forms; they end in the invalid
  // branch, as does a continuation byte without a lead.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    *valid = false;
    return kReplacementCharacter;
  }
  for (size_t i = 1; i < length; ++i) {
    const size_t at = start + i;
    const unsigned char first = i == 1 ? low : 0x80;
    const unsigned char last = i == 1 ? high : 0xBF;
    // The offending byte is left for the next call: E2 82 41 gives one U+FFFD for two bytes, then
    // 41 decodes as itself.
    if (at >= text.size() || byte(at) < first || byte(at) > last) {
      *valid = false;
      *position = at;  // the maximal subpart ends before this byte
      return kReplacementCharacter;
    }
    // Each continuation byte adds six bits: E2 82 AC goes from 2 to 0x82 to 0x20AC.
    value = (value << 6) | (byte(at) & 0x3F);
  }
  *position = start + length;
  return value;
}

size_t EncodeUtf8(char32_t value, char* out) {
  if (value < 0x80) {
    out[0] = static_cast<char>(value);
    return 1;
  }
  if (value < 0x800) {
    // U+00E9 splits into 3 and 0x29, giving C3 A9.
    out[0] = static_cast<char>(0xC0 | (value >> 6));
    out[1] = static_cast<char>(0x80 | (value & 0x3F));
    return 2;
  }
  if (value < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (value >> 12));
    out[1] = static_cast<char>(0x80 | ((value >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (value & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (value >> 18));
  out[1] = static_cast<char>(0x80 | ((value >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((value >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (value & 0x3F));
  return 4;
}

bool ToUtf8(std::wstring_view wide, std::string* text) {
  text->clear();
  text->reserve(wide.size());
  char bytes[4];
  for (wchar_t c : wide) {
    const char32_t value = static_cast<char32_t>(c);
    // On failure text keeps the characters converted so far.
    if (!IsScalarValue(value)) return false;
    text->append(bytes, EncodeUtf8(value, bytes));
  }
  return true;
}

std::wstring ToWide(std::string_view text) {
  std::wstring wide;
  // Enough room, as each decoded character uses at least one byte.
  wide.reserve(text.size());
  size_t position = 0;
  bool valid;
  while (position < text.size()) wide.push_back(static_cast<wchar_t>(DecodeUtf8(text, &position, &valid)));
  return wide;
}

}  // namespace kvplatform
