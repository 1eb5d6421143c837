// Decoders of module kvFileArchive: any BER length form; 0 with *value set (the caller releases
// it), or a status with *value null. Octets after the value are not examined.
#ifndef KVARCHIV_ASN1_KV_FILE_ARCHIVE_DEC_H_
#define KVARCHIV_ASN1_KV_FILE_ARCHIVE_DEC_H_

#include <cstdint>

#include "asn1/kv_file_archive.h"

namespace kv {

int DecodeFileArchiveEntry(const uint8_t* data, uint32_t length, FileArchiveEntry** value);
int DecodeFileArchiveEntries(const uint8_t* data, uint32_t length, FileArchiveEntries** value);
int DecodeFileArchive(const uint8_t* data, uint32_t length, FileArchive** value);

}  // namespace kv

#endif  // KVARCHIV_ASN1_KV_FILE_ARCHIVE_DEC_H_
