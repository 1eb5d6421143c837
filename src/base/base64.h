// Base64 of whole values (RFC 4648 alphabet, "=" padding, no line breaks). The members
// LocalString::SetBase64Of, BinaryData::FromBase64 (strict) and BinaryData::DecodeBase64InPlace
// (lenient) are defined with these functions in base64.cc.
#ifndef KVARCHIV_BASE_BASE64_H_
#define KVARCHIV_BASE_BASE64_H_

#include <cstdint>

#include "base/binary_data.h"

namespace kv {

// The 64 characters of the alphabet in value order, zero-terminated.
inline constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// The padding character.
inline constexpr char kBase64Pad = '=';

// Number of Base64 characters for n bytes: 4 per started group of 3 (wraps for n near 2^32).
inline constexpr uint32_t Base64Length(uint32_t n) { return 4 * (n / 3) + (n % 3 != 0 ? 4 : 0); }

// Encodes n bytes into out from the start of its block, after reserving 4n/3 + 6 with SetCapacity;
// out's length becomes the number of characters, which is returned. 0 also when the reservation
// fails (or n = 0). Keep n below 2^30; bytes must not lie in out.
unsigned EncodeBase64(const void* bytes, uint32_t n, BinaryData& out);

// Lenient decoding of at most n characters of text (stopping early at a terminating zero): characters
// outside the alphabet are skipped, a trailing partial group gives the bytes already complete.
// Returns a new zero-filled block (release with delete[]) and sets n to the number of bytes in it.
// Null with n unchanged for "=" as the second character of a group (no error code) or a null text;
// null with n = 0 when memory runs out (message 55, error 0xC0ED0060).
uint8_t* DecodeBase64Text(const char* text, uint32_t& n);

}  // namespace kv

#endif  // KVARCHIV_BASE_BASE64_H_
