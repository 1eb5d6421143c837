// Big integers for recipient identifiers: serial numbers of any length between decimal text and
// big-endian two's-complement octets, on OpenSSL's BIGNUM.
#ifndef KVARCHIV_ASN1_BIG_INTEGER_H_
#define KVARCHIV_ASN1_BIG_INTEGER_H_

#include <cstdint>

#include "base/binary_data.h"

namespace kv {

// The decimal text (an optional "-", then at least one digit, nothing else) as its shortest
// two's-complement big-endian octets: 36626 gives 00 8F 12, 0 gives 00. 1, or 0 with octets empty.
int DecimalToOctets(const char* text, BinaryData& octets);

// Big-endian two's-complement octets as decimal text without leading zeros, zero-terminated in
// text (its length the digits): 00 8F 12 gives "36626", no octets give "0". 1, or 0 with text empty.
int OctetsToDecimal(const uint8_t* octets, uint32_t length, BinaryData& text);

}  // namespace kv

#endif  // KVARCHIV_ASN1_BIG_INTEGER_H_
