// Encoders of module kvFileInfoData: DER with the shortest definite lengths, BIT STRINGs with the
// bit counts they were given. Result: the number of octets written into out (its content
// replaced), or a status.
#ifndef KVARCHIV_ASN1_KV_FILE_INFO_DATA_ENC_H_
#define KVARCHIV_ASN1_KV_FILE_INFO_DATA_ENC_H_

#include "asn1/kv_file_info_data.h"
#include "base/binary_data.h"

namespace kv {

// A nameKind above 2 is refused with kAsn1BadNameKind.
int EncodeNameKind(NameKind value, BinaryData& out);
// More than one content octet is refused with kAsn1OptionsTooLong.
int EncodeOptions(const ASN1_BIT_STRING* value, BinaryData& out);
int EncodeFileName(const FileName* value, BinaryData& out);
int EncodeFileTimes(const FileTimes* value, BinaryData& out);
int EncodeFileInfoExtra(const FileInfoExtra* value, BinaryData& out);
int EncodeFileInfo(const FileInfo* value, BinaryData& out);
int EncodeFileInfoData(const FileInfoData* value, BinaryData& out);

}  // namespace kv

#endif  // KVARCHIV_ASN1_KV_FILE_INFO_DATA_ENC_H_
