// Module kvCommonAsn1: the extension list that a file information record may carry, as types of
// OpenSSL's ASN.1 template run time. Values are made with Extension_new and released with
// Extension_free (or Asn1Ptr); a decoded value owns all its texts, octets and list elements.
#ifndef KVARCHIV_ASN1_KV_COMMON_ASN1_H_
#define KVARCHIV_ASN1_KV_COMMON_ASN1_H_

#include <openssl/asn1.h>
#include <openssl/safestack.h>

#include <cstdint>

#include "base/binary_data.h"

namespace kv {

// Extension ::= SEQUENCE { id OBJECT IDENTIFIER, critical BOOLEAN DEFAULT FALSE, value OCTET STRING }
struct Extension {
  // Kind of the extension; at most kMaxObjectIdArcs arcs.
  ASN1_OBJECT* id;
  // kAsn1False (left out of the encoding) or kAsn1True; FALSE when the encoding has none.
  ASN1_BOOLEAN critical;
  // The extension's content.
  ASN1_OCTET_STRING* value;
};
DECLARE_ASN1_ITEM(Extension)
DECLARE_ASN1_ALLOC_FUNCTIONS(Extension)

DEFINE_STACK_OF(Extension)
// Extensions ::= SEQUENCE SIZE (1..MAX) OF Extension; an empty list is invalid in both directions.
typedef STACK_OF(Extension) Extensions;
DECLARE_ASN1_ITEM(Extensions)

inline const ASN1_ITEM* Asn1ItemOf(const Extension*) { return ASN1_ITEM_rptr(Extension); }
inline const ASN1_ITEM* Asn1ItemOf(const Extensions*) { return ASN1_ITEM_rptr(Extensions); }

// Checks beyond the run time's, made before encoding and after decoding: 0 or a status.
int CheckObjectId(const ASN1_OBJECT* id);
int CheckExtension(const Extension* extension);
int CheckExtensions(const Extensions* extensions);

// The first extension of the list whose id is the dotted object identifier, or null.
const Extension* FindExtension(const Extensions* extensions, const char* dottedId);

// Encoders of module kvCommonAsn1: DER with the shortest definite lengths, critical left out when
// FALSE. Result: the number of octets written into out (its content replaced), or a status.
int EncodeExtension(const Extension* value, BinaryData& out);
// An empty list is refused with kAsn1EmptyExtensions.
int EncodeExtensions(const Extensions* value, BinaryData& out);

// Decoders of module kvCommonAsn1: any BER length form; 0 with *value set (the caller releases it),
// or a status with *value null. Octets after the value are not examined.
int DecodeExtension(const uint8_t* data, uint32_t length, Extension** value);
// A list that turns out empty is refused with kAsn1EmptyExtensions.
int DecodeExtensions(const uint8_t* data, uint32_t length, Extensions** value);

}  // namespace kv

#endif  // KVARCHIV_ASN1_KV_COMMON_ASN1_H_
