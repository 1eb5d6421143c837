// Packed numbers: the fixed-width fields of the archive header line and the section header lines.
// A packed number is a 32-bit value in network byte order written as the Base64 text of its four
// bytes: 3 is "AAAAAw==", its complement "/////A==".
#ifndef KVARCHIV_FORMAT_PACKED_NUMBER_H_
#define KVARCHIV_FORMAT_PACKED_NUMBER_H_

#include <cstdint>

#include "base/binary_data.h"

namespace kv {

// Characters of a packed number: four bytes make one full group of 4 and one of 2 with "==".
constexpr uint32_t kPackedNumberLength = 8;

// Appends the kPackedNumberLength characters of value to dst (no terminator). 1, or 0 with dst
// unchanged when memory runs out (message 55, ERROR_NOT_ENOUGH_MEMORY: only writers pack numbers).
int EncodePackedNumber(uint32_t value, BinaryData& dst);

// The value of a packed number's text held in piece, which is decoded leniently in place: the first
// four bytes big-endian, missing bytes read as zeros. Characters outside the alphabet are skipped;
// a text the lenient decoder refuses stays as it is and its own first bytes are read.
uint32_t DecodePackedNumber(BinaryData& piece);

}  // namespace kv

#endif  // KVARCHIV_FORMAT_PACKED_NUMBER_H_
