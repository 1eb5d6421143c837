#include "base/line_checksum.h"

namespace kv {

int32_t LineChecksum(const void* text, uint32_t n) {
  const auto* bytes = static_cast<const uint8_t*>(text);
  // Unsigned arithmetic gives the wrap-around that the stored checksums were made with.
  uint32_t h = 0;
  for (uint32_t i = 0; i < n; ++i) h = (uint32_t{bytes[i]} - 32u) ^ (h * 37u);
  return static_cast<int32_t>(h) % kLineChecksumModulus;
}

}  // namespace kv
