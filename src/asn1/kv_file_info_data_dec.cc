/*
 * Turns encoded octets into the file information record or one of its parts. The structures go
 * through DecodeChecked with the check for their type, while DecodeNameKind unpacks a plain number
 * and checks it itself.
 */
#include "asn1/kv_file_info_data_dec.h"

#include "asn1/asn1_codec.h"

namespace kv {

int DecodeNameKind(const uint8_t* data, uint32_t length, NameKind* value) {
  void* decoded = nullptr;
  int status = DecodeAsn1Item(data, length, ASN1_ITEM_rptr(NameKind), &decoded);
  if (status != kAsn1Ok) return status;
  // Must be read before the next call frees the decoded item; the range check then works on this
  // copy.
  const NameKind nameKind = *static_cast<const NameKind*>(decoded);
  ASN1_item_free(static_cast<ASN1_VALUE*>(decoded), ASN1_ITEM_rptr(NameKind));
  status = CheckNameKind(nameKind);
  // A decoded 3 fails the check and never reaches the caller's variable.
  if (status == kAsn1Ok) *value = nameKind;
  return status;
}

int DecodeOptions(const uint8_t* data, uint32_t length, ASN1_BIT_STRING** value) {
  return DecodeChecked(data, length, ASN1_ITEM_rptr(ASN1_BIT_STRING), value, CheckOptions);
}

int DecodeFileName(const uint8_t* data, uint32_t length, FileName** value) {
  return DecodeChecked(data, length, value, CheckFileName);
}

int DecodeFileTimes(const uint8_t* data, uint32_t length, FileTimes** value) {
  return DecodeChecked(data, length, value, CheckFileTimes);
}

int DecodeFileInfoExtra(const uint8_t* data, uint32_t length, FileInfoExtra** value) {
  return DecodeChecked(data, length, value, CheckFileInfoExtra);
}

int DecodeFileInfo(const uint8_t* data, uint32_t length, FileInfo** value) {
  return DecodeChecked(data, length, value, CheckFileInfo);
}

int DecodeFileInfoData(const uint8_t* data, uint32_t length, FileInfoData** value) {
  return DecodeChecked(data, length, value, CheckFileInfoData);
}

}  // namespace kv
