/*
 * Writes the file information record or one of its parts as DER, refusing values that fail their
 * check. The structures go through EncodeChecked; EncodeNameKind checks its number itself.
 */
#include "asn1/kv_file_info_data_enc.h"

#include "asn1/asn1_codec.h"

namespace kv {

int EncodeNameKind(NameKind value, BinaryData& out) {
  // Checked first, so 3 or -1 returns a status with out untouched.
  const int status = CheckNameKind(value);
  if (status != kAsn1Ok) return status;
  return EncodeAsn1Item(&value, ASN1_ITEM_rptr(NameKind), out);
}

int EncodeOptions(const ASN1_BIT_STRING* value, BinaryData& out) {
  // Names the item outright, as the C type alone does not tell a BIT STRING from an OCTET STRING.
  return EncodeChecked(value, ASN1_ITEM_rptr(ASN1_BIT_STRING), out, CheckOptions);
}

int EncodeFileName(const FileName* value, BinaryData& out) { return EncodeChecked(value, out, CheckFileName); }

int EncodeFileTimes(const FileTimes* value, BinaryData& out) { return EncodeChecked(value, out, CheckFileTimes); }

int EncodeFileInfoExtra(const FileInfoExtra* value, BinaryData& out) {
  return EncodeChecked(value, out, CheckFileInfoExtra);
}

int EncodeFileInfo(const FileInfo* value, BinaryData& out) { return EncodeChecked(value, out, CheckFileInfo); }

int EncodeFileInfoData(const FileInfoData* value, BinaryData& out) {
  return EncodeChecked(value, out, CheckFileInfoData);
}

}  // namespace kv
