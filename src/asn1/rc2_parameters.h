// The RC2 parameters of DEK-Info (RFC 2268, section 6): the DER of
// RC2CBCParameter ::= SEQUENCE { rc2ParameterVersion INTEGER, iv OCTET STRING (8 bytes) },
// the version encoding the effective key length through the RFC's translation table.
#ifndef KVARCHIV_ASN1_RC2_PARAMETERS_H_
#define KVARCHIV_ASN1_RC2_PARAMETERS_H_

#include <cstdint>

#include "base/binary_data.h"

namespace kv {

// The translation table of RFC 2268 section 6: the version of each effective length below 256.
// A permutation of 0 to 255.
extern const uint8_t kRc2VersionTable[256];

// The IV length of RC2 in bytes.
constexpr uint32_t kRc2IvBytes = 8;

// The version written for an effective key length that was read: 0 stands for the key bits;
// below 256 the table entry, from 256 on the length itself.
int32_t Rc2VersionFor(uint32_t effectiveBits, uint32_t keyBits);

// The DER RC2 parameters of a version and an IV into out (its content replaced). 0 or -1.
int EncodeRc2Parameters(int32_t version, const uint8_t* iv, uint32_t ivLength, BinaryData& out);

// Decodes and checks RC2 parameters: a SEQUENCE of a version below 256 whose table index, the
// effective length, lies in 40 to 128 and is a multiple of 8, and an IV of exactly 8 bytes (the
// bare OCTET STRING form is refused). 0 with iv and effectiveBits set, or -1 with them untouched.
int ParseRc2Parameters(const uint8_t* bytes, uint32_t length, BinaryData& iv, uint32_t& effectiveBits);

}  // namespace kv

#endif  // KVARCHIV_ASN1_RC2_PARAMETERS_H_
