/*
 * Describes the file information record to OpenSSL as templates, then checks, builds, encodes and
 * decodes it and its parts. The checks follow the nesting, so CheckFileInfoData reaches the name
 * and times through CheckFileInfo. The structures go through the shared codec together with their
 * check, while nameKind, a plain number, is checked by hand around it. NewFileInfoData fills a
 * fresh record that passes these checks.
 */
#include "asn1/kv_file_info_data.h"

#include <openssl/asn1t.h>

#include <cstring>

#include "asn1/asn1_codec.h"
#include "asn1/asn1_status.h"
#include "asn1/bit_string.h"

namespace kv {

namespace {

// A new FileInfoExtra says FALSE rather than the run time's "not set"; TRUE is kept and written
// as 0xFF, whatever non-zero octet a BER encoding or a caller gave.
int FileInfoExtraCallback(int operation, ASN1_VALUE** value, const ASN1_ITEM*, void*) {
  FileInfoExtra* extra = reinterpret_cast<FileInfoExtra*>(*value);
  if (operation == ASN1_OP_NEW_POST) {
    extra->flag = kAsn1False;
  } else if ((operation == ASN1_OP_D2I_POST || operation == ASN1_OP_I2D_PRE) && extra->flag != kAsn1False) {
    // A flag octet of 0x01 in a BER encoding becomes kAsn1True after decoding. Before encoding,
    // the change is made in the structure being encoded, not in a copy.
    extra->flag = kAsn1True;
  }
  // A zero here would make the run time fail the whole operation.
  return 1;
}

// Copies the text without its terminator, so the caller keeps its own buffer. 0 means the copy
// failed.
int SetText(ASN1_OCTET_STRING* field, const char* text) {
  return ASN1_STRING_set(field, text, static_cast<int>(std::strlen(text)));
}

}  // namespace

// ENUMERATED content read into a 32-bit value; values outside 0..2 are refused by CheckNameKind.
// OpenSSL's template macros, laid out as its own sources lay them out.
// clang-format off
ASN1_ITEM_TEMPLATE(NameKind) =
    ASN1_EX_TEMPLATE_TYPE(ASN1_TFLG_IMPTAG | ASN1_TFLG_UNIVERSAL, V_ASN1_ENUMERATED, NameKind, INT32)
ASN1_ITEM_TEMPLATE_END(NameKind)

ASN1_SEQUENCE(FileName) = {
    ASN1_EX_TYPE(ASN1_TFLG_IMPTAG | ASN1_TFLG_UNIVERSAL | ASN1_TFLG_EMBED, V_ASN1_ENUMERATED, FileName, nameKind,
                 INT32),
    ASN1_SIMPLE(FileName, name, ASN1_OCTET_STRING),
    ASN1_SIMPLE(FileName, nameCopy, ASN1_OCTET_STRING),
} ASN1_SEQUENCE_END(FileName)

// UTCTime as a plain text under its universal tag: the record's times are not interpreted.
ASN1_SEQUENCE(FileTimes) = {
    ASN1_EX_TYPE(ASN1_TFLG_IMPTAG | ASN1_TFLG_UNIVERSAL, V_ASN1_UTCTIME, FileTimes, lastWriteTime,
                 ASN1_OCTET_STRING),
    ASN1_IMP_OPT(FileTimes, lastAccessTime, ASN1_OCTET_STRING, 0),
    ASN1_IMP_OPT(FileTimes, creationTime, ASN1_OCTET_STRING, 1),
} ASN1_SEQUENCE_END(FileTimes)

ASN1_SEQUENCE_cb(FileInfoExtra, FileInfoExtraCallback) = {
    ASN1_EMBED(FileInfoExtra, number, INT32),
    ASN1_SIMPLE(FileInfoExtra, firstOctets, ASN1_OCTET_STRING),
    ASN1_SIMPLE(FileInfoExtra, secondOctets, ASN1_OCTET_STRING),
    ASN1_SIMPLE(FileInfoExtra, flag, ASN1_BOOLEAN),
} ASN1_SEQUENCE_END_cb(FileInfoExtra, FileInfoExtra)

ASN1_SEQUENCE(FileInfo) = {
    ASN1_SIMPLE(FileInfo, fileName, FileName),
    ASN1_SIMPLE(FileInfo, fileTimes, FileTimes),
    ASN1_SIMPLE(FileInfo, permissions, ASN1_BIT_STRING),
    ASN1_OPT(FileInfo, extra, FileInfoExtra),
} ASN1_SEQUENCE_END(FileInfo)

ASN1_SEQUENCE(FileInfoData) = {
    ASN1_EMBED(FileInfoData, version, INT32),
    ASN1_SIMPLE(FileInfoData, fileInfo, FileInfo),
    ASN1_EMBED(FileInfoData, spareNumber1, INT32),
    ASN1_EMBED(FileInfoData, spareNumber2, INT32),
    ASN1_SIMPLE(FileInfoData, options, ASN1_BIT_STRING),
    ASN1_SEQUENCE_OF_OPT(FileInfoData, extensions, Extension),
} ASN1_SEQUENCE_END(FileInfoData)

IMPLEMENT_ASN1_ALLOC_FUNCTIONS(FileName)
IMPLEMENT_ASN1_ALLOC_FUNCTIONS(FileTimes)
IMPLEMENT_ASN1_ALLOC_FUNCTIONS(FileInfoExtra)
IMPLEMENT_ASN1_ALLOC_FUNCTIONS(FileInfo)
IMPLEMENT_ASN1_ALLOC_FUNCTIONS(FileInfoData)
    // clang-format on

    int CheckNameKind(NameKind nameKind) {
  // The value is signed, so the lower bound matters: -1 is refused just as 3 is.
  return nameKind >= 0 && nameKind <= kMaxNameKind ? kAsn1Ok : kAsn1BadNameKind;
}

// Counts content octets, not bits: 0 to 8 bits pass, while 9 bits need a second octet and are
// refused.
int CheckOptions(const ASN1_BIT_STRING* options) {
  if (options == nullptr) return kAsn1NullValue;
  // The record's options have a one-octet buffer.
  return ASN1_STRING_length(options) > 1 ? kAsn1OptionsTooLong : kAsn1Ok;
}

int CheckFileName(const FileName* name) {
  if (name == nullptr || name->name == nullptr || name->nameCopy == nullptr) return kAsn1NullValue;
  return CheckNameKind(name->nameKind);
}

int CheckFileTimes(const FileTimes* times) {
  // The two optional times may be null and are left out of the test.
  return times == nullptr || times->lastWriteTime == nullptr ? kAsn1NullValue : kAsn1Ok;
}

int CheckFileInfoExtra(const FileInfoExtra* extra) {
  if (extra == nullptr || extra->firstOctets == nullptr || extra->secondOctets == nullptr) return kAsn1NullValue;
  return kAsn1Ok;
}

int CheckFileInfo(const FileInfo* info) {
  if (info == nullptr || info->permissions == nullptr) return kAsn1NullValue;
  // A null fileName or fileTimes is caught inside the called check. Each later step runs only
  // while status is still kAsn1Ok, so the first failure is the one returned.
  int status = CheckFileName(info->fileName);
  if (status == kAsn1Ok) status = CheckFileTimes(info->fileTimes);
  // The guard is needed because CheckFileInfoExtra refuses null, while an absent extra is valid.
  if (status == kAsn1Ok && info->extra != nullptr) status = CheckFileInfoExtra(info->extra);
  return status;
}

int CheckFileInfoData(const FileInfoData* data) {
  if (data == nullptr) return kAsn1NullValue;
  int status = CheckFileInfo(data->fileInfo);
  if (status == kAsn1Ok) status = CheckOptions(data->options);
  // Absent extensions are valid, but a list that is present must satisfy CheckExtensions, which
  // refuses an empty one.
  if (status == kAsn1Ok && data->extensions != nullptr) status = CheckExtensions(data->extensions);
  return status;
}

FileInfoData* NewFileInfoData(const char* name, const char* lastWriteTime, const char* creationTime,
                              uint8_t permissions, uint32_t permissionBits, uint8_t options, uint32_t optionBits) {
  // permissions and options are one octet each and are passed on by address, so a count above 8
  // would ask for bits beyond them.
  if (name == nullptr || lastWriteTime == nullptr || permissionBits > 8 || optionBits > 8) return nullptr;
  // Allocates the required parts as well, down to the name strings, which is why they are used
  // below without null tests. Optional parts start as null and the numbers as 0.
  FileInfoData* data = FileInfoData_new();
  if (data == nullptr) return nullptr;
  data->spareNumber2 = -1;
  FileInfo* info = data->fileInfo;
  FileTimes* times = info->fileTimes;
  bool ok = SetText(info->fileName->name, name) && SetText(info->fileName->nameCopy, name) &&
            SetText(times->lastWriteTime, lastWriteTime) &&
            SetBitString(info->permissions, &permissions, permissionBits) &&
            SetBitString(data->options, &options, optionBits);
  if (ok && creationTime != nullptr) {
    // Optional, so the allocator left it null. It is attached before its text is set, so
    // FileInfoData_free releases it even if SetText fails.
    times->creationTime = ASN1_OCTET_STRING_new();
    ok = times->creationTime != nullptr && SetText(times->creationTime, creationTime);
  }
  if (!ok) {
    FileInfoData_free(data);
    return nullptr;
  }
  return data;
}

// A NameKind is a number and not a structure with its own Asn1ItemOf, so check and codec are
// called one after the other.
int EncodeNameKind(NameKind value, BinaryData& out) {
  const int status = CheckNameKind(value);
  if (status != kAsn1Ok) return status;
  return EncodeAsn1Item(&value, ASN1_ITEM_rptr(NameKind), out);
}

// ASN1_BIT_STRING and ASN1_OCTET_STRING are the same C type in OpenSSL, so an overload by type
// could not choose the item; it is named here.
int EncodeOptions(const ASN1_BIT_STRING* value, BinaryData& out) {
  return EncodeChecked(value, ASN1_ITEM_rptr(ASN1_BIT_STRING), out, CheckOptions);
}

int EncodeFileName(const FileName* value, BinaryData& out) { return EncodeChecked(value, out, CheckFileName); }

int EncodeFileTimes(const FileTimes* value, BinaryData& out) { return EncodeChecked(value, out, CheckFileTimes); }

int EncodeFileInfoExtra(const FileInfoExtra* value, BinaryData& out) {
  return EncodeChecked(value, out, CheckFileInfoExtra);
}

int EncodeFileInfo(const FileInfo* value, BinaryData& out) { return EncodeChecked(value, out, CheckFileInfo); }

int EncodeFileInfoData(const FileInfoData* value, BinaryData& out) {
  return EncodeChecked(value, out, CheckFileInfoData);
}

int DecodeNameKind(const uint8_t* data, uint32_t length, NameKind* value) {
  void* decoded = nullptr;
  int status = DecodeAsn1Item(data, length, ASN1_ITEM_rptr(NameKind), &decoded);
  if (status != kAsn1Ok) return status;
  // Copied out before the free, because decoded points into storage the run time allocated.
  const NameKind nameKind = *static_cast<const NameKind*>(decoded);
  ASN1_item_free(static_cast<ASN1_VALUE*>(decoded), ASN1_ITEM_rptr(NameKind));
  status = CheckNameKind(nameKind);
  if (status == kAsn1Ok) *value = nameKind;
  return status;
}

int DecodeOptions(const uint8_t* data, uint32_t length, ASN1_BIT_STRING** value) {
  return DecodeChecked(data, length, ASN1_ITEM_rptr(ASN1_BIT_STRING), value, CheckOptions);
}

int DecodeFileName(const uint8_t* data, uint32_t length, FileName** value) {
  return DecodeChecked(data, length, value, CheckFileName);
}

int DecodeFileTimes(const uint8_t* data, uint32_t length, FileTimes** value) {
  return DecodeChecked(data, length, value, CheckFileTimes);
}

int DecodeFileInfoExtra(const uint8_t* data, uint32_t length, FileInfoExtra** value) {
  return DecodeChecked(data, length, value, CheckFileInfoExtra);
}

int DecodeFileInfo(const uint8_t* data, uint32_t length, FileInfo** value) {
  return DecodeChecked(data, length, value, CheckFileInfo);
}

// The check covers the nested parts too, so one bad nameKind deep inside refuses the whole record.
int DecodeFileInfoData(const uint8_t* data, uint32_t length, FileInfoData** value) {
  return DecodeChecked(data, length, value, CheckFileInfoData);
}

}  // namespace kv
