// Module kvFileArchive: the file list record of an archive, as types of OpenSSL's ASN.1 template
// run time. Values are made with X_new and released with X_free (or Asn1Ptr); a decoded value owns
// all its texts, octets and list elements.
#ifndef KVARCHIV_ASN1_KV_FILE_ARCHIVE_H_
#define KVARCHIV_ASN1_KV_FILE_ARCHIVE_H_

#include <openssl/asn1.h>
#include <openssl/safestack.h>

#include <cstdint>

#include "base/binary_data.h"

namespace kv {

// FileArchiveEntry ::= SEQUENCE { fileName GraphicString, secondName GraphicString,
//                                 fileSize INTEGER, protection BIT STRING }
struct FileArchiveEntry {
  // The file's name without its folder part, ANSI code page (tag 0x19). The run time keeps a zero
  // byte after a string's content, so ASN1_STRING_get0_data gives it as a C text.
  ASN1_OCTET_STRING* fileName;
  // Always written empty (tag 0x19).
  ASN1_OCTET_STRING* secondName;
  // Low 32 bits of the file's size, as a signed value.
  int32_t fileSize;
  // 2 bits: 0x80 encrypted, 0x40 signed.
  ASN1_BIT_STRING* protection;
};
DECLARE_ASN1_ITEM(FileArchiveEntry)
DECLARE_ASN1_ALLOC_FUNCTIONS(FileArchiveEntry)

DEFINE_STACK_OF(FileArchiveEntry)
// SEQUENCE OF FileArchiveEntry, in the order the files were added to the encoder.
typedef STACK_OF(FileArchiveEntry) FileArchiveEntries;
DECLARE_ASN1_ITEM(FileArchiveEntries)

// FileArchive ::= SEQUENCE { version INTEGER, entries SEQUENCE OF FileArchiveEntry }
struct FileArchive {
  // Written as 0.
  int32_t version;
  // One entry per file; FileArchive_new makes the list empty.
  FileArchiveEntries* entries;
};
DECLARE_ASN1_ITEM(FileArchive)
DECLARE_ASN1_ALLOC_FUNCTIONS(FileArchive)

inline const ASN1_ITEM* Asn1ItemOf(const FileArchiveEntry*) { return ASN1_ITEM_rptr(FileArchiveEntry); }
inline const ASN1_ITEM* Asn1ItemOf(const FileArchiveEntries*) { return ASN1_ITEM_rptr(FileArchiveEntries); }
inline const ASN1_ITEM* Asn1ItemOf(const FileArchive*) { return ASN1_ITEM_rptr(FileArchive); }

// Bits of the protection field as the writer gives them.
constexpr uint32_t kProtectionBits = 2;
constexpr uint8_t kProtectionEncrypted = 0x80;
constexpr uint8_t kProtectionSigned = 0x40;

// Checks beyond the run time's (required values present), made before encoding and after
// decoding: 0 or a status.
int CheckFileArchiveEntry(const FileArchiveEntry* entry);
int CheckFileArchiveEntries(const FileArchiveEntries* entries);
int CheckFileArchive(const FileArchive* list);

// Appends the entry the writer makes for one file: fileName, an empty secondName, the low 32 bits
// of fileSize and the protection octet as 2 bits. 1, or 0 when memory runs out (list unchanged).
int AddFileArchiveEntry(FileArchive* list, const char* fileName, uint64_t fileSize, uint8_t protection);

// Encoders of module kvFileArchive: DER with the shortest definite lengths. Result: the number of
// octets written into out (its content replaced), or a status.
int EncodeFileArchiveEntry(const FileArchiveEntry* value, BinaryData& out);
int EncodeFileArchiveEntries(const FileArchiveEntries* value, BinaryData& out);
int EncodeFileArchive(const FileArchive* value, BinaryData& out);

// Decoders of module kvFileArchive: any BER length form; 0 with *value set (the caller releases
// it), or a status with *value null. Octets after the value are not examined.
int DecodeFileArchiveEntry(const uint8_t* data, uint32_t length, FileArchiveEntry** value);
int DecodeFileArchiveEntries(const uint8_t* data, uint32_t length, FileArchiveEntries** value);
int DecodeFileArchive(const uint8_t* data, uint32_t length, FileArchive** value);

}  // namespace kv

#endif  // KVARCHIV_ASN1_KV_FILE_ARCHIVE_H_
