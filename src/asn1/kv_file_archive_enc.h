// Encoders of module kvFileArchive: DER with the shortest definite lengths. Result: the number of
// octets written into out (its content replaced), or a status.
#ifndef KVARCHIV_ASN1_KV_FILE_ARCHIVE_ENC_H_
#define KVARCHIV_ASN1_KV_FILE_ARCHIVE_ENC_H_

#include "asn1/kv_file_archive.h"
#include "base/binary_data.h"

namespace kv {

int EncodeFileArchiveEntry(const FileArchiveEntry* value, BinaryData& out);
int EncodeFileArchiveEntries(const FileArchiveEntries* value, BinaryData& out);
int EncodeFileArchive(const FileArchive* value, BinaryData& out);

}  // namespace kv

#endif  // KVARCHIV_ASN1_KV_FILE_ARCHIVE_ENC_H_
