// BIT STRING values of the records: written with the bit count the writer gives, trailing zero
// bits included (the run time would otherwise drop them and shorten the string).
#ifndef KVARCHIV_ASN1_BIT_STRING_H_
#define KVARCHIV_ASN1_BIT_STRING_H_

#include <openssl/asn1.h>

#include <cstdint>

namespace kv {

// Sets the string to the first bitCount bits of octets ((bitCount + 7) / 8 octets; bits past the
// count are written as zero). octets may be null when bitCount is 0. 1, or 0 when memory runs out.
int SetBitString(ASN1_BIT_STRING* bits, const uint8_t* octets, uint32_t bitCount);

// Number of bits the string holds: its octets times 8, less the unused bits of the last octet.
uint32_t BitStringBitCount(const ASN1_BIT_STRING* bits);

// The first octet, or 0 for an empty string.
uint8_t BitStringFirstOctet(const ASN1_BIT_STRING* bits);

}  // namespace kv

#endif  // KVARCHIV_ASN1_BIT_STRING_H_
