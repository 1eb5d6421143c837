/*
 * Decodes the file list's text into one size per entry, so an index into the result is the file's
 * index in the list. The intermediate buffers are freed on each path.
 */
#include "decode/engine/listed_sizes.h"

#include <new>

#include "asn1/asn1_status.h"
#include "asn1/asn1_value.h"
#include "asn1/kv_file_archive.h"
#include "format/record_text.h"

namespace kv {

std::vector<uint32_t> ListedSizes(BinaryData& fileListText) {
  std::vector<uint32_t> sizes;
  if (fileListText.Length() == 0) return sizes;
  uint32_t n = 0;
  uint8_t* bytes = DecodeRecordText(fileListText, n);
  if (bytes == nullptr) return sizes;
  FileArchive* decoded = nullptr;
  const int status = DecodeFileArchive(bytes, n, &decoded);
  delete[] bytes;
  if (status != kAsn1Ok) return sizes;
  Asn1Ptr<FileArchive> list(decoded);
  const int count = sk_FileArchiveEntry_num(list->entries);
  try {
    sizes.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
      sizes.push_back(static_cast<uint32_t>(sk_FileArchiveEntry_value(list->entries, i)->fileSize));
    }
  } catch (const std::bad_alloc&) {
    // Leaves either all sizes or none, so a caller need not handle a partly filled list.
    sizes.clear();
  }
  return sizes;
}

}  // namespace kv
