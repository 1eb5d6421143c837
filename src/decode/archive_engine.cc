#include "decode/archive_engine.h"

#include <cstring>

#include "format/archive_reader.h"

namespace kv {

ArchiveEngine::ArchiveEngine() = default;

ArchiveEngine::~ArchiveEngine() = default;

BOOL ArchiveEngine::SetOutputFolder(const char* folder) {
  outputFolder_.Assign(folder);
  // Going on without the copy would extract next to the archive instead of into the folder asked for.
  if (folder != nullptr && outputFolder_.Get() == nullptr) {
    KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, 55);
    SetLastError(KVARCHIVE_E_NO_MEMORY);
    return FALSE;
  }
  return TRUE;
}

BOOL ArchiveEngine::DecryptAndVerify(const char* archivePath, const DecryptParameters* params,
                                     FileResult* results, DWORD* count, PCCERT_CONTEXT* outOriginator,
                                     PCCERT_CONTEXT* outSigner) {
  if (outOriginator != nullptr) *outOriginator = nullptr;
  if (outSigner != nullptr) *outSigner = nullptr;
  if (archivePath == nullptr) {
    KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, 3);
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (count == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  ArchiveReader reader;
  BinaryData fileListText;
  if (results == nullptr) {
    // Counting never fails as a call: an unreadable archive counts 0 and its code stays behind.
    *count = reader.CountArchiveFiles(archivePath, fileListText);
    return TRUE;
  }
  (void)params;
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return FALSE;
}

BOOL ArchiveEngine::GetToken(BYTE* buffer, DWORD* size) const {
  if (size == nullptr || token_.Length() == 0) return FALSE;
  if (buffer == nullptr) {
    *size = token_.Length();
    return TRUE;
  }
  if (*size < token_.Length()) return FALSE;
  std::memcpy(buffer, token_.Data(), token_.Length());
  *size = token_.Length();
  return TRUE;
}

}  // namespace kv
