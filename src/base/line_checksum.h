// The archive header line's checksum over a text of Base64 characters.
#ifndef KVARCHIV_BASE_LINE_CHECKSUM_H_
#define KVARCHIV_BASE_LINE_CHECKSUM_H_

#include <cstdint>

namespace kv {

// Prime modulus of the checksum (0x100007).
constexpr int32_t kLineChecksumModulus = 1048583;

// h = (b - 32) XOR (h * 37) over the n bytes (wrapping in 32 bits), then h % 1048583 with the sign
// of h: between -1048582 and 1048582; 0 for n = 0. "abc" gives 86752.
int32_t LineChecksum(const void* text, uint32_t n);

}  // namespace kv

#endif  // KVARCHIV_BASE_LINE_CHECKSUM_H_
