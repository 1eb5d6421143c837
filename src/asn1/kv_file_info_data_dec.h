// Decoders of module kvFileInfoData: any BER length form; 0 with *value set (the caller releases
// it), or a status with *value null. Octets after the value are not examined.
#ifndef KVARCHIV_ASN1_KV_FILE_INFO_DATA_DEC_H_
#define KVARCHIV_ASN1_KV_FILE_INFO_DATA_DEC_H_

#include <cstdint>

#include "asn1/kv_file_info_data.h"

namespace kv {

// A value outside 0..2 is refused with kAsn1BadNameKind; *value is then unchanged.
int DecodeNameKind(const uint8_t* data, uint32_t length, NameKind* value);
// More than one content octet is refused with kAsn1OptionsTooLong. Release with ASN1_BIT_STRING_free.
int DecodeOptions(const uint8_t* data, uint32_t length, ASN1_BIT_STRING** value);
int DecodeFileName(const uint8_t* data, uint32_t length, FileName** value);
int DecodeFileTimes(const uint8_t* data, uint32_t length, FileTimes** value);
int DecodeFileInfoExtra(const uint8_t* data, uint32_t length, FileInfoExtra** value);
int DecodeFileInfo(const uint8_t* data, uint32_t length, FileInfo** value);
int DecodeFileInfoData(const uint8_t* data, uint32_t length, FileInfoData** value);

}  // namespace kv

#endif  // KVARCHIV_ASN1_KV_FILE_INFO_DATA_DEC_H_
