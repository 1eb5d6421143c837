#include "asn1/kv_common_asn1.h"

#include <openssl/asn1t.h>
#include <openssl/objects.h>

#include <cstring>

#include "asn1/asn1_codec.h"
#include "asn1/asn1_status.h"

namespace kv {

namespace {

// TRUE is kept and written as 0xFF, whatever non-zero octet a BER encoding or a caller gave.
int ExtensionCallback(int operation, ASN1_VALUE** value, const ASN1_ITEM*, void*) {
  Extension* extension = reinterpret_cast<Extension*>(*value);
  if ((operation == ASN1_OP_D2I_POST || operation == ASN1_OP_I2D_PRE) && extension->critical != kAsn1False) {
    extension->critical = kAsn1True;
  }
  return 1;
}

// Longest dotted text of an identifier we compare: 128 arcs of up to 20 digits and their dots.
constexpr int kDottedIdSize = kMaxObjectIdArcs * 21 + 1;

}  // namespace

// OpenSSL's template macros, laid out as its own sources lay them out.
// clang-format off
ASN1_SEQUENCE_cb(Extension, ExtensionCallback) = {
    ASN1_SIMPLE(Extension, id, ASN1_OBJECT),
    ASN1_OPT(Extension, critical, ASN1_FBOOLEAN),
    ASN1_SIMPLE(Extension, value, ASN1_OCTET_STRING),
} ASN1_SEQUENCE_END_cb(Extension, Extension)

ASN1_ITEM_TEMPLATE(Extensions) =
    ASN1_EX_TEMPLATE_TYPE(ASN1_TFLG_SEQUENCE_OF, 0, Extensions, Extension)
ASN1_ITEM_TEMPLATE_END(Extensions)

IMPLEMENT_ASN1_ALLOC_FUNCTIONS(Extension)
    // clang-format on

    int CheckObjectId(const ASN1_OBJECT* id) {
  if (id == nullptr) return kAsn1NullValue;
  const unsigned char* octets = OBJ_get0_data(id);
  const size_t length = OBJ_length(id);
  // The first sub-identifier carries the first two arcs; each further one carries one arc.
  if (octets == nullptr || length == 0 || (octets[length - 1] & 0x80) != 0) return kAsn1BadObjectId;
  int arcs = 1;
  for (size_t i = 0; i < length; ++i) {
    if ((octets[i] & 0x80) == 0) ++arcs;
  }
  return arcs > kMaxObjectIdArcs ? kAsn1BadObjectId : kAsn1Ok;
}

int CheckExtension(const Extension* extension) {
  if (extension == nullptr || extension->value == nullptr) return kAsn1NullValue;
  return CheckObjectId(extension->id);
}

int CheckExtensions(const Extensions* extensions) {
  if (extensions == nullptr) return kAsn1NullValue;
  const int count = sk_Extension_num(extensions);
  if (count <= 0) return kAsn1EmptyExtensions;
  for (int i = 0; i < count; ++i) {
    const int status = CheckExtension(sk_Extension_value(extensions, i));
    if (status != kAsn1Ok) return status;
  }
  return kAsn1Ok;
}

const Extension* FindExtension(const Extensions* extensions, const char* dottedId) {
  if (extensions == nullptr || dottedId == nullptr) return nullptr;
  char text[kDottedIdSize];
  for (int i = 0; i < sk_Extension_num(extensions); ++i) {
    const Extension* extension = sk_Extension_value(extensions, i);
    if (extension == nullptr || extension->id == nullptr) continue;
    const int n = OBJ_obj2txt(text, sizeof text, extension->id, 1);
    if (n > 0 && n < static_cast<int>(sizeof text) && std::strcmp(text, dottedId) == 0) return extension;
  }
  return nullptr;
}

int EncodeExtension(const Extension* value, BinaryData& out) { return EncodeChecked(value, out, CheckExtension); }

int EncodeExtensions(const Extensions* value, BinaryData& out) { return EncodeChecked(value, out, CheckExtensions); }

int DecodeExtension(const uint8_t* data, uint32_t length, Extension** value) {
  return DecodeChecked(data, length, value, CheckExtension);
}

int DecodeExtensions(const uint8_t* data, uint32_t length, Extensions** value) {
  return DecodeChecked(data, length, value, CheckExtensions);
}

}  // namespace kv
