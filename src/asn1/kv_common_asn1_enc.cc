/*
 * Writes an Extension or an Extensions list through EncodeChecked, each with its type's own check.
 */
#include "asn1/kv_common_asn1_enc.h"

#include "asn1/asn1_codec.h"

namespace kv {

int EncodeExtension(const Extension* value, BinaryData& out) { return EncodeChecked(value, out, CheckExtension); }

int EncodeExtensions(const Extensions* value, BinaryData& out) {
  return EncodeChecked(value, out, CheckExtensions);
}

}  // namespace kv
