/*
 * Turns what the platform knows about source files into two encoded records: a DER list of all the
 * encoder's files, and one file's information record as Base64 text. Both use a file's chosen name
 * when it has one and StoredFileName otherwise. BuildFileList also refills the encoder's size
 * total as it walks the files. BuildFileInfo reads the file's attributes afresh at each call, so
 * two calls for one file can differ when the file changed in between.
 */
#include "encode/asn1_records.h"

#include "asn1/asn1_value.h"
#include "asn1/kv_file_archive.h"
#include "asn1/kv_file_info_data.h"
#include "base/format_utc_time.h"
#include "base/log_messages.h"
#include "encode/archive_encoder.h"
#include "encode/archive_file.h"
#include "base/base64.h"
#include "kvarchiv/kvarchiv_codes.h"

namespace kv {
namespace {

// The file list's protection octet of a mode; 0 for a mode that protects nothing.
uint8_t ProtectionOf(DWORD mode) {
  switch (mode) {
    case KVARCHIVE_MODE_ENCRYPTED:
      return kProtectionEncrypted;
    case KVARCHIVE_MODE_SIGNED:
      return kProtectionSigned;
    case KVARCHIVE_MODE_SIGNED_AND_ENCRYPTED:
      return kProtectionEncrypted | kProtectionSigned;
    default:
      return 0;
  }
}

// The permission octet of the information record from the file status's mode bits; 0 when the
// status cannot be read.
uint8_t PermissionsOf(const char* path) {
  // The 64-bit-size status: the 32-bit one fails for files above 2 GiB.
  struct _stat64 status;
  if (_stat64(path, &status) != 0) return 0;
  uint8_t bits = 0;
  if (status.st_mode & _S_IREAD) bits |= kPermissionRead;
  if (status.st_mode & _S_IWRITE) bits |= kPermissionWrite;
  if (status.st_mode & _S_IEXEC) bits |= kPermissionExecute;
  return bits;
}

// Gives BuildFileList one statement for every failure. The last error is set after the log call,
// so that logging cannot replace it.
BOOL FailList(unsigned message, DWORD code) {
  KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, message);
  SetLastError(code);
  return FALSE;
}

}  // namespace

LocalString StoredFileName(const char* path) {
  LocalString whole(path);
  // A backslash wins even when a slash comes later: "C:\a/b.txt" is stored as "a/b.txt".
  int cut = whole.ReverseFind('\\');
  if (cut < 0) cut = whole.ReverseFind('/');
  if (cut < 0) return whole;
  // For "C:\in\a.txt" the length is 11 and cut is 5, so the last 5 characters, "a.txt", remain. A
  // path that ends in its separator gives an empty name.
  return whole.Right(whole.Length() - static_cast<unsigned>(cut) - 1);
}

BOOL BuildFileList(ArchiveEncoder& encoder, BinaryData& der) {
  // Without this a second call would count every size twice. A failure further down leaves a
  // partial total.
  encoder.ResetTotalSize();
  Asn1Ptr<FileArchive> list(FileArchive_new());
  if (!list) return FailList(kMsgNoMemory, ERROR_NOT_ENOUGH_MEMORY);
  list->version = 0;
  const uint8_t protection = ProtectionOf(encoder.Mode());
  ArchiveFileList& files = encoder.Files();
  const int32_t count = static_cast<int32_t>(files.Count());
  for (int32_t i = 0; i < count; ++i) {
    ArchiveFile* file = files.GetAt(i);
    if (file == nullptr) continue;
    LocalWideString widePath(file->SourcePath());
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (widePath.Get() == nullptr || !GetFileAttributesExW(widePath.Get(), GetFileExInfoStandard, &data))
      return FailList(kMsgNoMemory, ERROR_NOT_ENOUGH_MEMORY);
    // The high half is widened before the shift, since a 32-bit value cannot be shifted by 32.
    // High 1 and low 5 give 4294967301.
    const uint64_t size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    encoder.AddTotalSize(size);
    LocalString name =
        file->ChosenName() != nullptr ? LocalString(file->ChosenName()) : StoredFileName(file->SourcePath());
    if (name.Get() == nullptr || !AddFileArchiveEntry(list.get(), name.Get(), size, protection))
      return FailList(kMsgNoMemory, ERROR_NOT_ENOUGH_MEMORY);
  }
  if (EncodeFileArchive(list.get(), der) <= 0) return FailList(kMsgAsn1Encode, KVARCHIVE_E_ASN1);
  return TRUE;
}

DWORD BuildFileInfo(ArchiveEncoder& encoder, ArchiveFile& file, BinaryData& text) {
  const char* path = file.SourcePath();
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(path, GetFileExInfoStandard, &data)) return GetLastError();
  char lastWriteTime[kUtcTimeBlockSize];
  char creationTime[kUtcTimeBlockSize];
  FormatUtcTime(data.ftLastWriteTime, lastWriteTime);
  FormatUtcTime(data.ftCreationTime, creationTime);

  uint8_t options = 0;
  uint32_t optionBits = 0;
  // With settings present, kOptionBits is passed even when both options are off; without settings
  // both values stay 0.
  if (const EncoderSettings* settings = encoder.Settings()) {
    optionBits = kOptionBits;
    if (settings->armour != 0) options |= kOptionArmoured;
    if (settings->compress != 0) options |= kOptionCompressed;
  }
  LocalString name = file.ChosenName() != nullptr ? LocalString(file.ChosenName()) : StoredFileName(path);
  // StoredFileName has already cut at the last backslash, so this matters for chosen names:
  // "docs\a.txt" becomes "docs/a.txt".
  name.BackslashesToSlashes();
  Asn1Ptr<FileInfoData> record(NewFileInfoData(name.Get(), lastWriteTime, creationTime, PermissionsOf(path),
                                               kPermissionBits, options, optionBits));
  if (!record) {
    KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, kMsgNoMemory);
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  BinaryData der;
  if (EncodeFileInfoData(record.get(), der) <= 0) {
    KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, kMsgAsn1Encode);
    SetLastError(KVARCHIVE_E_ASN1);
    return KVARCHIVE_E_ASN1;
  }
  if (EncodeBase64(der.Data(), der.Length(), text) == 0) return ERROR_NOT_ENOUGH_MEMORY;
  return 0;
}

}  // namespace kv
