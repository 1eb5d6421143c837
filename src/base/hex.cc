// Upper-case hexadecimal text of byte values (cipher parameters such as the IV).
#include <cstring>

#include "base/binary_data.h"
#include "base/local_string.h"

namespace kv {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Value of a hex digit in either case, -1 for anything else.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

int LocalString::SetHexOf(const void* bytes, unsigned count) {
  Release();
  // 2 * count not above count means the size wrapped.
  if (bytes == nullptr || count == 0 || 2 * count <= count) return 0;
  if (!Allocate(2 * count)) return 0;
  const auto* in = static_cast<const uint8_t*>(bytes);
  char* out = Buffer();
  for (unsigned i = 0; i < count; ++i) {
    *out++ = kHexDigits[in[i] >> 4];
    *out++ = kHexDigits[in[i] & 15];
  }
  return 1;
}

int BinaryData::FromHex(const char* text) {
  if (text == nullptr) return 0;
  if (*text == '\0') return 1;
  size_t length = std::strlen(text);
  if (length >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text += 2;
    length -= 2;
  }
  if (length / 2 + 1 > kMaxLength || !SetLength(static_cast<uint32_t>(length / 2 + 1))) return 0;
  // Stops quietly at the first pair holding a non-digit; a lone last digit is ignored.
  uint32_t written = 0;
  for (size_t pos = 0; pos + 1 < length; pos += 2) {
    const int high = HexValue(text[pos]);
    const int low = HexValue(text[pos + 1]);
    if (high < 0 || low < 0) break;
    Data()[written++] = static_cast<uint8_t>(high * 16 + low);
  }
  SetLength(written);
  return 1;
}

}  // namespace kv
