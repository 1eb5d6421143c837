// The bridge between the records and OpenSSL's ASN.1 template run time: one encode into a
// BinaryData and one decode from octets, both leaving the thread's OpenSSL error queue as they found
// it, plus the checked forms that every record encoder and decoder is made of.
#ifndef KVARCHIV_ASN1_ASN1_CODEC_H_
#define KVARCHIV_ASN1_ASN1_CODEC_H_

#include <openssl/asn1.h>

#include <cstdint>

#include "asn1/asn1_status.h"
#include "base/binary_data.h"

namespace kv {

// DER of a value of the item's type, replacing out's content: the number of octets, or a status.
int EncodeAsn1Item(const void* value, const ASN1_ITEM* item, BinaryData& out);

// Decodes one value of the item's type (any BER length form) from the front of the octets; octets
// after it are not examined. 0 with *value set (release with ASN1_item_free), or a status.
int DecodeAsn1Item(const uint8_t* data, uint32_t length, const ASN1_ITEM* item, void** value);

// Encoder of a value of type T: its checks, then the run time with T's item.
template <typename T>
int EncodeChecked(const T* value, const ASN1_ITEM* item, BinaryData& out, int (*check)(const T*)) {
  const int status = check(value);
  if (status != kAsn1Ok) return status;
  return EncodeAsn1Item(value, item, out);
}

// Decoder of a value of type T: the run time with T's item, then the checks it does not make
// itself. On failure *value is null and nothing stays allocated.
template <typename T>
int DecodeChecked(const uint8_t* data, uint32_t length, const ASN1_ITEM* item, T** value, int (*check)(const T*)) {
  *value = nullptr;
  void* decoded = nullptr;
  int status = DecodeAsn1Item(data, length, item, &decoded);
  if (status != kAsn1Ok) return status;
  status = check(static_cast<const T*>(decoded));
  if (status != kAsn1Ok) {
    ASN1_item_free(static_cast<ASN1_VALUE*>(decoded), item);
    return status;
  }
  *value = static_cast<T*>(decoded);
  return kAsn1Ok;
}

// The same for the record types, whose item Asn1ItemOf(const T*) names.
template <typename T>
int EncodeChecked(const T* value, BinaryData& out, int (*check)(const T*)) {
  return EncodeChecked(value, Asn1ItemOf(static_cast<const T*>(nullptr)), out, check);
}

template <typename T>
int DecodeChecked(const uint8_t* data, uint32_t length, T** value, int (*check)(const T*)) {
  return DecodeChecked(data, length, Asn1ItemOf(static_cast<const T*>(nullptr)), value, check);
}

}  // namespace kv

#endif  // KVARCHIV_ASN1_ASN1_CODEC_H_
