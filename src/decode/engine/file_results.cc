/*
 * Builds the record that tells a caller what became of one archived file. Each of the three Fill
 * functions first resets the record to "not processed" and sets its name, then overwrites what the
 * header supports, so a field the header says nothing about keeps its reset value. The failure
 * paths take their code from the thread's last error, which therefore has to survive from the
 * failed step until the record is filled. SetWrittenName touches just the name, so it can follow a
 * Fill call without disturbing the other fields.
 */
#include "decode/engine/file_results.h"

#include <cstdio>
#include <cstring>

#include "crypto/hash_names.h"
#include "decode/output_path.h"
#include "kvarchiv/kvarchiv_codes.h"

namespace kv {
namespace {

// Seconds from 1601-01-01 (FILETIME's origin) to 1970-01-01, and FILETIME units per second.
constexpr int64_t kEpochDifference = 11644473600;
constexpr int64_t kUnitsPerSecond = 10000000;

// Tests for anything but signed-only, so an encrypted and signed section satisfies both this and
// IsSigned. Without a section both are false.
bool IsEncrypted(const FileHeader& header) {
  return header.section != nullptr && header.section->kind != kSectionSignedOnly;
}
bool IsSigned(const FileHeader& header) {
  return header.section != nullptr && header.section->kind != kSectionEncrypted;
}

void SetAlgorithmFields(FileResult& result, const FileHeader& header) {
  if (IsEncrypted(header) && header.originatorKey.Length() != 0) {
    result.cipherAlgId = header.cipherAlgId;
    // A record that declares another size may have no room for keyBits, so it is written only on
    // an exact match.
    if (result.size == KVARCHIVE_FILE_RESULT_SIZE) result.keyBits = header.keyBits;
  }
  if (IsSigned(header) && header.HasMic()) {
    result.signatureAlgId = HashAlgorithmFromName(header.mic->signatureName.Get());
    result.hashAlgId = HashAlgorithmFromName(header.mic->hashName.Get());
  }
}

void SetClassStatuses(FileResult& result, const FileHeader& header, FailureClass failure) {
  // Read before anything else here can change it.
  const DWORD error = GetLastError();
  if (failure == kClassDecryption && IsEncrypted(header)) {
    result.decryptStatus = error;
  } else if (failure == kClassVerification && header.section != nullptr) {
    if (header.section->kind == kSectionEncryptedSigned) {
      // A failed signature check means the decryption before it went through, so that status
      // becomes 0 instead of staying "not processed".
      result.decryptStatus = 0;
      result.verifyStatus = error;
    } else if (header.section->kind == kSectionSignedOnly) {
      result.verifyStatus = error;
    }
  }
}

// Position just past the last backslash or slash of text; 0 when it has none.
size_t FolderPartLength(const char* text) {
  // For "docs/a.txt" the slash is at index 4, so the result is 5 and the separator belongs to the
  // folder part.
  size_t end = 0;
  for (size_t i = 0; text[i] != '\0'; ++i) {
    if (text[i] == '\\' || text[i] == '/') end = i + 1;
  }
  return end;
}

}  // namespace

FILETIME FileTimeOfHeaderTime(uint32_t time) {
  FILETIME result = {0, 0};
  if (time == 0) return result;
  // Widened to 64 bits before adding: time 1 gives 11644473601 * 10000000 = 116444736010000000
  // units, and the largest 32-bit time still stays far below the signed limit.
  const int64_t units = (static_cast<int64_t>(time) + kEpochDifference) * kUnitsPerSecond;
  result.dwLowDateTime = static_cast<DWORD>(static_cast<uint64_t>(units) & 0xFFFFFFFFu);
  result.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(units) >> 32);
  return result;
}

const char* NameAt(AStringList& names, uint32_t index) {
  LocalString* holder = names.GetAt(static_cast<int32_t>(index));
  return holder != nullptr && holder->Get() != nullptr ? holder->Get() : "";
}

void ResetResult(FileResult& result) {
  result.cipherAlgId = kUnknownHashAlgorithm;
  result.signatureAlgId = kUnknownHashAlgorithm;
  result.hashAlgId = kUnknownHashAlgorithm;
  result.fileTime.dwLowDateTime = 0;
  result.fileTime.dwHighDateTime = 0;
  result.decryptStatus = KVARCHIVE_S_NOT_PROCESSED;
  result.verifyStatus = KVARCHIVE_S_NOT_PROCESSED;
  result.reservedStatus = KVARCHIVE_S_NOT_PROCESSED;
}

void SetResultName(FileResult& result, const char* name) {
  // The source may be the record's own name.
  char copy[KVARCHIVE_RESULT_NAME_LENGTH];
  // strncpy fills the rest of copy with zeros, so the fixed-size memcpy below carries no stray
  // stack bytes into the record. It does not terminate a name that it cuts, hence the explicit
  // terminator.
  std::strncpy(copy, name != nullptr ? name : "", sizeof copy - 1);
  copy[sizeof copy - 1] = '\0';
  std::memcpy(result.name, copy, sizeof copy);
}

void SetWrittenName(FileResult& result, const char* archivedName, uint32_t number) {
  LocalString safeFolder;
  LocalString safeName;
  const bool safe = SplitStoredName(archivedName, safeFolder, safeName) != 0;
  const char* folderText = safe ? safeFolder.Get() : archivedName;
  const char* fileText = safe ? safeName.Get() : archivedName + FolderPartLength(archivedName);
  const size_t folder = safe ? std::strlen(folderText) : FolderPartLength(archivedName);
  // Zeroed because the memcpy below adds no terminator, and strlen needs one when number is 0. On
  // the fallback path, "docs/a.txt" with number 2 becomes "docs/2a.txt".
  char name[KVARCHIVE_RESULT_NAME_LENGTH] = {};
  const size_t keep = folder < sizeof name - 1 ? folder : sizeof name - 1;
  std::memcpy(name, folderText, keep);
  if (number != 0) std::snprintf(name + keep, sizeof name - keep, "%u", number);
  const size_t used = std::strlen(name);
  std::strncpy(name + used, fileText, sizeof name - 1 - used);
  SetResultName(result, name);
}

void FillExtracted(FileResult& result, const char* name, const FileHeader& header) {
  ResetResult(result);
  SetResultName(result, name);
  result.fileTime = FileTimeOfHeaderTime(header.modifiedTime);
  SetAlgorithmFields(result, header);
  if (IsEncrypted(header)) result.decryptStatus = 0;
  // A signed file of empty content carries no MIC: no signature was checked, and the record says so.
  if (IsSigned(header) && header.HasMic()) result.verifyStatus = 0;
}

void FillSkipped(FileResult& result, const char* name, const FileHeader* header, FailureClass failure) {
  ResetResult(result);
  SetResultName(result, name);
  // Without a header no section tells which statuses apply, so the error is not recorded and the
  // statuses stay "not processed".
  if (header == nullptr) return;
  result.fileTime = FileTimeOfHeaderTime(header->modifiedTime);
  SetAlgorithmFields(result, *header);
  SetClassStatuses(result, *header, failure);
}

void FillAbandoned(FileResult* results, uint32_t from, AStringList& names, const FileHeader* header, bool atEnd,
                   FailureClass failure) {
  // results must have a record for each name in the list, not just for those from "from" onwards,
  // because both share the index j.
  const uint32_t n = names.Count();
  for (uint32_t j = from; j < n; ++j) {
    FileResult& result = results[j];
    ResetResult(result);
    SetResultName(result, NameAt(names, j));
    if (header == nullptr) continue;
    SetAlgorithmFields(result, *header);
    if (atEnd) continue;
    result.fileTime = FileTimeOfHeaderTime(header->modifiedTime);
    SetClassStatuses(result, *header, failure);
  }
}

}  // namespace kv
