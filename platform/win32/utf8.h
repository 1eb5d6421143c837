// UTF-8 <-> UTF-32 pieces shared by the text conversions and the wide-path functions.
#ifndef KVPLATFORM_WIN32_UTF8_H_
#define KVPLATFORM_WIN32_UTF8_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace kvplatform {

constexpr char32_t kReplacementCharacter = 0xFFFD;

// True for a Unicode scalar value: what UTF-8 can carry.
inline bool IsScalarValue(char32_t value) { return value < 0xD800 || (value > 0xDFFF && value <= 0x10FFFF); }

// Decodes the character at text[*position] and advances past it. An ill-formed sequence gives
// U+FFFD with *valid false and is skipped as one maximal subpart, as Unicode recommends.
char32_t DecodeUtf8(std::string_view text, size_t* position, bool* valid);

// Writes the UTF-8 form of a scalar value into out (room for 4 bytes); returns its length.
size_t EncodeUtf8(char32_t value, char* out);

// Whole-text conversions for paths and names. ToUtf8 fails on a value that is not a scalar value;
// ToWide replaces ill-formed sequences with U+FFFD.
bool ToUtf8(std::wstring_view wide, std::string* text);
std::wstring ToWide(std::string_view text);

}  // namespace kvplatform

#endif  // KVPLATFORM_WIN32_UTF8_H_
