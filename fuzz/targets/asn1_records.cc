#include <cstring>

#include "asn1/kv_common_asn1.h"
#include "asn1/kv_file_archive.h"
#include "asn1/kv_file_info_data.h"
#include "base/binary_data.h"
#include "base/base64.h"
#include "format/section_info.h"
#include "fuzz_targets.h"

namespace kvfuzz {

// Every record decoder over the same octets, each value released again. The octets lie in a block of
// exactly their length, so a read past the value's end is seen.
int FuzzAsn1Records(const uint8_t* data, size_t size) {
  const uint32_t n = static_cast<uint32_t>(size);
  uint8_t* copy = new uint8_t[size > 0 ? size : 1];
  if (size > 0) std::memcpy(copy, data, size);

  kv::FileArchive* archive = nullptr;
  if (kv::DecodeFileArchive(copy, n, &archive) == 0) kv::FileArchive_free(archive);
  kv::FileArchiveEntries* entries = nullptr;
  if (kv::DecodeFileArchiveEntries(copy, n, &entries) == 0)
    ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(entries), kv::Asn1ItemOf(entries));
  kv::FileArchiveEntry* entry = nullptr;
  if (kv::DecodeFileArchiveEntry(copy, n, &entry) == 0) kv::FileArchiveEntry_free(entry);

  kv::FileInfoData* infoData = nullptr;
  if (kv::DecodeFileInfoData(copy, n, &infoData) == 0) kv::FileInfoData_free(infoData);
  kv::FileInfo* info = nullptr;
  if (kv::DecodeFileInfo(copy, n, &info) == 0) kv::FileInfo_free(info);
  kv::FileInfoExtra* extra = nullptr;
  if (kv::DecodeFileInfoExtra(copy, n, &extra) == 0) kv::FileInfoExtra_free(extra);
  kv::FileTimes* times = nullptr;
  if (kv::DecodeFileTimes(copy, n, &times) == 0) kv::FileTimes_free(times);
  kv::FileName* name = nullptr;
  if (kv::DecodeFileName(copy, n, &name) == 0) kv::FileName_free(name);
  ASN1_BIT_STRING* options = nullptr;
  if (kv::DecodeOptions(copy, n, &options) == 0) ASN1_BIT_STRING_free(options);
  kv::NameKind kind{};
  kv::DecodeNameKind(copy, n, &kind);

  kv::Extensions* extensions = nullptr;
  if (kv::DecodeExtensions(copy, n, &extensions) == 0)
    ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(extensions), kv::Asn1ItemOf(extensions));
  kv::Extension* extension = nullptr;
  if (kv::DecodeExtension(copy, n, &extension) == 0) kv::Extension_free(extension);

  // The information block as the synchronous reader takes it: the record's Base64 text.
  kv::BinaryData text;
  if (kv::EncodeBase64(copy, n, text) > 0 || size == 0) {
    kv::SectionInfo section;
    kv::DecodeSectionInfo(section, text);
  }
  delete[] copy;
  return 0;
}

}  // namespace kvfuzz
