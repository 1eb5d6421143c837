/*
 * Decodes the file list record at three levels, a single entry, a bare list or the whole
 * FileArchive, handing DecodeChecked the check that belongs to each level.
 */
#include "asn1/kv_file_archive_dec.h"

#include "asn1/asn1_codec.h"

namespace kv {

int DecodeFileArchiveEntry(const uint8_t* data, uint32_t length, FileArchiveEntry** value) {
  return DecodeChecked(data, length, value, CheckFileArchiveEntry);
}

int DecodeFileArchiveEntries(const uint8_t* data, uint32_t length, FileArchiveEntries** value) {
  return DecodeChecked(data, length, value, CheckFileArchiveEntries);
}

int DecodeFileArchive(const uint8_t* data, uint32_t length, FileArchive** value) {
  return DecodeChecked(data, length, value, CheckFileArchive);
}

}  // namespace kv
