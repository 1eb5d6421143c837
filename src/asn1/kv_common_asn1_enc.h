// Encoders of module kvCommonAsn1: DER with the shortest definite lengths, critical left out when
// FALSE. Result: the number of octets written into out (its content replaced), or a status.
#ifndef KVARCHIV_ASN1_KV_COMMON_ASN1_ENC_H_
#define KVARCHIV_ASN1_KV_COMMON_ASN1_ENC_H_

#include "asn1/kv_common_asn1.h"
#include "base/binary_data.h"

namespace kv {

int EncodeExtension(const Extension* value, BinaryData& out);
// An empty list is refused with kAsn1EmptyExtensions.
int EncodeExtensions(const Extensions* value, BinaryData& out);

}  // namespace kv

#endif  // KVARCHIV_ASN1_KV_COMMON_ASN1_ENC_H_
