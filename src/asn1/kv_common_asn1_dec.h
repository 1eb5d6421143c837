// Decoders of module kvCommonAsn1: any BER length form; 0 with *value set (the caller releases it),
// or a status with *value null. Octets after the value are not examined.
#ifndef KVARCHIV_ASN1_KV_COMMON_ASN1_DEC_H_
#define KVARCHIV_ASN1_KV_COMMON_ASN1_DEC_H_

#include <cstdint>

#include "asn1/kv_common_asn1.h"

namespace kv {

int DecodeExtension(const uint8_t* data, uint32_t length, Extension** value);
// A list that turns out empty is refused with kAsn1EmptyExtensions.
int DecodeExtensions(const uint8_t* data, uint32_t length, Extensions** value);

}  // namespace kv

#endif  // KVARCHIV_ASN1_KV_COMMON_ASN1_DEC_H_
