// Module kvFileInfoData: the file information record at the head of every file section, as types
// of OpenSSL's ASN.1 template run time. Values are made with X_new and released with X_free (or
// Asn1Ptr); a decoded value owns all its texts, octets and list elements. An optional field is
// present when its pointer is not null.
#ifndef KVARCHIV_ASN1_KV_FILE_INFO_DATA_H_
#define KVARCHIV_ASN1_KV_FILE_INFO_DATA_H_

#include <openssl/asn1.h>

#include <cstdint>

#include "asn1/kv_common_asn1.h"
#include "base/binary_data.h"

namespace kv {

// nameKind ::= ENUMERATED { 0, 1, 2 }, encoded and decoded on its own as well.
typedef int32_t NameKind;
DECLARE_ASN1_ITEM(NameKind)
// The largest nameKind.
constexpr int32_t kMaxNameKind = 2;

// FileName ::= SEQUENCE { nameKind ENUMERATED, name OCTET STRING, nameCopy OCTET STRING }
struct FileName {
  // Written as 0.
  NameKind nameKind;
  // The file's name without its folder part, backslashes turned into slashes, no terminator.
  ASN1_OCTET_STRING* name;
  // The same text.
  ASN1_OCTET_STRING* nameCopy;
};
DECLARE_ASN1_ITEM(FileName)
DECLARE_ASN1_ALLOC_FUNCTIONS(FileName)

// FileTimes ::= SEQUENCE { lastWriteTime UTCTime, lastAccessTime [0] IMPLICIT UTCTime OPTIONAL,
//                          creationTime [1] IMPLICIT UTCTime OPTIONAL }
// The times are kept as their texts (YYMMDDhhmmssZ as written), not interpreted.
struct FileTimes {
  ASN1_OCTET_STRING* lastWriteTime;
  // Never written.
  ASN1_OCTET_STRING* lastAccessTime;
  ASN1_OCTET_STRING* creationTime;
};
DECLARE_ASN1_ITEM(FileTimes)
DECLARE_ASN1_ALLOC_FUNCTIONS(FileTimes)

// FileInfoExtra ::= SEQUENCE { INTEGER, OCTET STRING, OCTET STRING, BOOLEAN }: never written,
// accepted when read, used by nobody.
struct FileInfoExtra {
  int32_t number;
  ASN1_OCTET_STRING* firstOctets;
  ASN1_OCTET_STRING* secondOctets;
  // kAsn1False or kAsn1True.
  ASN1_BOOLEAN flag;
};
DECLARE_ASN1_ITEM(FileInfoExtra)
DECLARE_ASN1_ALLOC_FUNCTIONS(FileInfoExtra)

// FileInfo ::= SEQUENCE { fileName FileName, fileTimes FileTimes, permissions BIT STRING,
//                         extra FileInfoExtra OPTIONAL }
struct FileInfo {
  FileName* fileName;
  FileTimes* fileTimes;
  // 3 bits: 0x80 readable, 0x40 writable, 0x20 executable.
  ASN1_BIT_STRING* permissions;
  // Never written.
  FileInfoExtra* extra;
};
DECLARE_ASN1_ITEM(FileInfo)
DECLARE_ASN1_ALLOC_FUNCTIONS(FileInfo)

// FileInfoData ::= SEQUENCE { version INTEGER, fileInfo FileInfo, spareNumber1 INTEGER,
//                             spareNumber2 INTEGER, options BIT STRING, extensions Extensions OPTIONAL }
struct FileInfoData {
  // Written as 0.
  int32_t version;
  FileInfo* fileInfo;
  // Written as 0.
  int32_t spareNumber1;
  // Written as -1.
  int32_t spareNumber2;
  // 2 bits (0x80 armoured body, 0x40 compressed content), or none; at most one content octet.
  ASN1_BIT_STRING* options;
  // Never written by this library; a timestamp token travels in extension 1.2.3.4.9999.
  Extensions* extensions;
};
DECLARE_ASN1_ITEM(FileInfoData)
DECLARE_ASN1_ALLOC_FUNCTIONS(FileInfoData)

inline const ASN1_ITEM* Asn1ItemOf(const FileName*) { return ASN1_ITEM_rptr(FileName); }
inline const ASN1_ITEM* Asn1ItemOf(const FileTimes*) { return ASN1_ITEM_rptr(FileTimes); }
inline const ASN1_ITEM* Asn1ItemOf(const FileInfoExtra*) { return ASN1_ITEM_rptr(FileInfoExtra); }
inline const ASN1_ITEM* Asn1ItemOf(const FileInfo*) { return ASN1_ITEM_rptr(FileInfo); }
inline const ASN1_ITEM* Asn1ItemOf(const FileInfoData*) { return ASN1_ITEM_rptr(FileInfoData); }

// Bits of the permissions and options fields as the writer gives them.
constexpr uint32_t kPermissionBits = 3;
constexpr uint8_t kPermissionRead = 0x80;
constexpr uint8_t kPermissionWrite = 0x40;
constexpr uint8_t kPermissionExecute = 0x20;
constexpr uint32_t kOptionBits = 2;
constexpr uint8_t kOptionArmoured = 0x80;
constexpr uint8_t kOptionCompressed = 0x40;
// Object identifier of the extension that carries a file's timestamp token.
constexpr const char* kTimestampTokenId = "1.2.3.4.9999";

// Checks beyond the run time's, made before encoding and after decoding: 0 or a status.
int CheckNameKind(NameKind nameKind);
int CheckOptions(const ASN1_BIT_STRING* options);
int CheckFileName(const FileName* name);
int CheckFileTimes(const FileTimes* times);
int CheckFileInfoExtra(const FileInfoExtra* extra);
int CheckFileInfo(const FileInfo* info);
int CheckFileInfoData(const FileInfoData* data);

// The record the writer makes for one file: nameKind 0, name and nameCopy the given name, the two
// time texts (creationTime may be null: left out), the permission and option octets with their bit
// counts (8 at most), version and spareNumber1 0, spareNumber2 -1, no extra, no extensions. Null
// when memory runs out, a text is missing or a bit count is larger.
FileInfoData* NewFileInfoData(const char* name, const char* lastWriteTime, const char* creationTime,
                              uint8_t permissions, uint32_t permissionBits, uint8_t options, uint32_t optionBits);

// Encoders of module kvFileInfoData: DER with the shortest definite lengths, BIT STRINGs with the
// bit counts they were given. Result: the number of octets written into out (its content
// replaced), or a status.
// A nameKind above 2 is refused with kAsn1BadNameKind.
int EncodeNameKind(NameKind value, BinaryData& out);
// More than one content octet is refused with kAsn1OptionsTooLong.
int EncodeOptions(const ASN1_BIT_STRING* value, BinaryData& out);
int EncodeFileName(const FileName* value, BinaryData& out);
int EncodeFileTimes(const FileTimes* value, BinaryData& out);
int EncodeFileInfoExtra(const FileInfoExtra* value, BinaryData& out);
int EncodeFileInfo(const FileInfo* value, BinaryData& out);
int EncodeFileInfoData(const FileInfoData* value, BinaryData& out);

// Decoders of module kvFileInfoData: any BER length form; 0 with *value set (the caller releases
// it), or a status with *value null. Octets after the value are not examined.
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

#endif  // KVARCHIV_ASN1_KV_FILE_INFO_DATA_H_
