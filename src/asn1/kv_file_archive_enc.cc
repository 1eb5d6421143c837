/*
 * Encodes an entry, a bare list or a whole FileArchive, giving EncodeChecked the check written for
 * that level.
 */
#include "asn1/kv_file_archive_enc.h"

#include "asn1/asn1_codec.h"

namespace kv {

int EncodeFileArchiveEntry(const FileArchiveEntry* value, BinaryData& out) {
  return EncodeChecked(value, out, CheckFileArchiveEntry);
}

int EncodeFileArchiveEntries(const FileArchiveEntries* value, BinaryData& out) {
  return EncodeChecked(value, out, CheckFileArchiveEntries);
}

int EncodeFileArchive(const FileArchive* value, BinaryData& out) {
  return EncodeChecked(value, out, CheckFileArchive);
}

}  // namespace kv
