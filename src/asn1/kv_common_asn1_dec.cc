/*
 * Reads one Extension or a whole Extensions list through DecodeChecked, each paired with the check
 * for its own type.
 */
#include "asn1/kv_common_asn1_dec.h"

#include "asn1/asn1_codec.h"

namespace kv {

int DecodeExtension(const uint8_t* data, uint32_t length, Extension** value) {
  return DecodeChecked(data, length, value, CheckExtension);
}

int DecodeExtensions(const uint8_t* data, uint32_t length, Extensions** value) {
  return DecodeChecked(data, length, value, CheckExtensions);
}

}  // namespace kv
