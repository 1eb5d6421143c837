#include "asn1/asn1_codec.h"

#include <openssl/err.h>

namespace kv {

int EncodeAsn1Item(const void* value, const ASN1_ITEM* item, BinaryData& out) {
  if (value == nullptr) return kAsn1NullValue;
  // The run time's failures are answered by our status; its queued errors would only mislead the
  // next OpenSSL caller of this thread.
  ERR_set_mark();
  const ASN1_VALUE* v = static_cast<const ASN1_VALUE*>(value);
  const int size = ASN1_item_i2d(v, nullptr, item);
  if (size <= 0) {
    ERR_pop_to_mark();
    return kAsn1RunTimeRefused;
  }
  if (!out.SetLength(static_cast<uint32_t>(size))) {
    ERR_pop_to_mark();
    return kAsn1NoMemory;
  }
  unsigned char* p = out.Data();
  const int written = ASN1_item_i2d(v, &p, item);
  ERR_pop_to_mark();
  if (written != size) {
    out.SetLength(0);
    return kAsn1RunTimeRefused;
  }
  return written;
}

int DecodeAsn1Item(const uint8_t* data, uint32_t length, const ASN1_ITEM* item, void** value) {
  *value = nullptr;
  if (data == nullptr || length == 0) return kAsn1RunTimeRefused;
  ERR_set_mark();
  const unsigned char* p = data;
  ASN1_VALUE* decoded = ASN1_item_d2i(nullptr, &p, static_cast<long>(length), item);
  ERR_pop_to_mark();
  if (decoded == nullptr) return kAsn1RunTimeRefused;
  *value = decoded;
  return kAsn1Ok;
}

}  // namespace kv
