/*
 * Maps the file list record to OpenSSL templates, which give the wire layout and the allocators,
 * and adds checks, an entry builder and codec calls around them. The checks nest: a list is
 * checked entry by entry, and a FileArchive through its list. Encoders and decoders hand the same
 * check to the shared codec, so both directions apply the same rules.
 */
#include "asn1/kv_file_archive.h"

#include <openssl/asn1t.h>

#include <cstring>

#include "asn1/asn1_codec.h"
#include "asn1/asn1_status.h"
#include "asn1/bit_string.h"

namespace kv {

// OpenSSL's template macros, laid out as its own sources lay them out.
// clang-format off
ASN1_SEQUENCE(FileArchiveEntry) = {
    ASN1_EX_TYPE(ASN1_TFLG_IMPTAG | ASN1_TFLG_UNIVERSAL, V_ASN1_GRAPHICSTRING, FileArchiveEntry, fileName,
                 ASN1_OCTET_STRING),
    ASN1_EX_TYPE(ASN1_TFLG_IMPTAG | ASN1_TFLG_UNIVERSAL, V_ASN1_GRAPHICSTRING, FileArchiveEntry, secondName,
                 ASN1_OCTET_STRING),
    ASN1_EMBED(FileArchiveEntry, fileSize, INT32),
    ASN1_SIMPLE(FileArchiveEntry, protection, ASN1_BIT_STRING),
} ASN1_SEQUENCE_END(FileArchiveEntry)

ASN1_ITEM_TEMPLATE(FileArchiveEntries) =
    ASN1_EX_TEMPLATE_TYPE(ASN1_TFLG_SEQUENCE_OF, 0, FileArchiveEntries, FileArchiveEntry)
ASN1_ITEM_TEMPLATE_END(FileArchiveEntries)

ASN1_SEQUENCE(FileArchive) = {
    ASN1_EMBED(FileArchive, version, INT32),
    ASN1_SEQUENCE_OF(FileArchive, entries, FileArchiveEntry),
} ASN1_SEQUENCE_END(FileArchive)

IMPLEMENT_ASN1_ALLOC_FUNCTIONS(FileArchiveEntry)
IMPLEMENT_ASN1_ALLOC_FUNCTIONS(FileArchive)
    // clang-format on

    int CheckFileArchiveEntry(const FileArchiveEntry* entry) {
  // Only the pointers are tested, so an empty string passes; the empty secondName relies on this.
  if (entry == nullptr || entry->fileName == nullptr || entry->secondName == nullptr || entry->protection == nullptr) {
    return kAsn1NullValue;
  }
  return kAsn1Ok;
}

int CheckFileArchiveEntries(const FileArchiveEntries* entries) {
  if (entries == nullptr) return kAsn1NullValue;
  // An empty list never enters the loop and passes; otherwise the first bad entry ends the walk
  // with its status.
  for (int i = 0; i < sk_FileArchiveEntry_num(entries); ++i) {
    const int status = CheckFileArchiveEntry(sk_FileArchiveEntry_value(entries, i));
    if (status != kAsn1Ok) return status;
  }
  return kAsn1Ok;
}

int CheckFileArchive(const FileArchive* list) {
  if (list == nullptr) return kAsn1NullValue;
  // version is not examined, so any 32-bit number in it passes.
  return CheckFileArchiveEntries(list->entries);
}

// Sizes wrap at 32 bits: 3000000000 is stored as -1294967296, and 4294967301 as 5.
int AddFileArchiveEntry(FileArchive* list, const char* fileName, uint64_t fileSize, uint8_t protection) {
  if (list == nullptr || list->entries == nullptr || fileName == nullptr) return 0;
  // The allocator also makes the required strings, so secondName is already there and empty.
  FileArchiveEntry* entry = FileArchiveEntry_new();
  if (entry == nullptr) return 0;
  // The record holds 32 bits of size: larger files are listed by their low 32 bits.
  entry->fileSize = static_cast<int32_t>(static_cast<uint32_t>(fileSize));
  // The push comes last: until it succeeds the entry belongs to this function, afterwards to the
  // list. It returns the new element count, so zero or less means failure.
  if (!ASN1_STRING_set(entry->fileName, fileName, static_cast<int>(std::strlen(fileName))) ||
      !SetBitString(entry->protection, &protection, kProtectionBits) ||
      sk_FileArchiveEntry_push(list->entries, entry) <= 0) {
    // Releases the strings together with the entry, which the list never took.
    FileArchiveEntry_free(entry);
    return 0;
  }
  return 1;
}

int EncodeFileArchiveEntry(const FileArchiveEntry* value, BinaryData& out) {
  return EncodeChecked(value, out, CheckFileArchiveEntry);
}

int EncodeFileArchiveEntries(const FileArchiveEntries* value, BinaryData& out) {
  return EncodeChecked(value, out, CheckFileArchiveEntries);
}

int EncodeFileArchive(const FileArchive* value, BinaryData& out) { return EncodeChecked(value, out, CheckFileArchive); }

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
