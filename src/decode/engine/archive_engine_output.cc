// The engine's output files: the path a file is written to, the removal of the folders made for
// it after a failure that stops the extraction, and restoring time, permissions and attributes.
#include <cstdio>
#include <cstring>

#include "base/log_messages.h"
#include "decode/engine/archive_engine.h"
#include "decode/output_folders.h"
#include "decode/output_path.h"
#include "kvarchiv/kvarchiv_codes.h"

namespace kv {
namespace {

// Permission-Info bits that are applied: read (0x0100) and write (0x0080).
constexpr uint16_t kAppliedPermissions = 0x0180;

BOOL FailWith(unsigned message, const char* text) {
  KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, message, text);
  SetLastError(KVARCHIVE_E_FILE_IO);
  return FALSE;
}

}  // namespace

BOOL ArchiveEngine::MakeOutputPath(ExtractionReader& reader, const char* archivedName, char* path) {
  LocalString folder;
  LocalString name;
  if (!SplitStoredName(archivedName, folder, name)) return FailWith(kMsgCannotOpen, archivedName);
  // An archive named without a folder leaves no base: its files go to the current folder, not
  // to the root that a separator after the empty base would name.
  const char* base = reader.OutputFolder() != nullptr ? reader.OutputFolder() : "";
  if (std::strlen(base) + std::strlen(folder.Get()) + std::strlen(name.Get()) + 2 > kPathChars) {
    return FailWith(kMsgCannotOpen, archivedName);
  }
  LocalString dir;
  if (const uint32_t code = EnterOutputFolders(base, folder.Get(), dir, &reader.CreatedFolders())) {
    // A link or a non-folder on the way refuses this file only; anything else stops the extraction.
    SetLastError(code == KVARCHIVE_E_OUTPUT_NOT_FOLDER ? code : KVARCHIVE_E_FILE_IO);
    return FALSE;
  }
  const int written = std::snprintf(path, kPathChars, "%s%s", dir.Get(), name.Get());
  if (written < 0 || static_cast<size_t>(written) >= kPathChars) return FailWith(kMsgCannotOpen, archivedName);
  return TRUE;
}

BOOL ArchiveEngine::RemoveOutput(ExtractionReader& reader, const char* path) {
  AStringList& folders = reader.CreatedFolders();
  if (path != nullptr && std::remove(path) != 0) {
    KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, kMsgCannotDelete, path);
    folders.Clear();
    return FALSE;
  }
  BOOL all = TRUE;
  const uint32_t n = folders.Count();
  for (uint32_t i = 0; i < n; ++i) {
    const LocalString* folder = folders.GetAt(static_cast<int32_t>(i));
    if (folder == nullptr || folder->Get() == nullptr) continue;
    if (_rmdir(folder->Get()) != 0) {
      KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_WARNING, kMsgCannotRemoveFolder, folder->Get());
      all = FALSE;
      break;
    }
  }
  folders.Clear();
  return all;
}

BOOL ArchiveEngine::RestoreFileProperties(const char* path, uint16_t permissions, uint32_t attributes, uint32_t time) {
  BOOL ok = TRUE;
  // The time goes first: once the permissions or attributes make the file read-only, it could no
  // longer be set, and a read-only file would keep the time of its extraction.
  if (time != 0) {
    struct __utimbuf64 times;
    // Unsigned seconds: times up to 2106.
    times.actime = static_cast<__time64_t>(time);
    times.modtime = static_cast<__time64_t>(time);
    if (_utime64(path, &times) != 0) ok = FALSE;
  }
  if (permissions != 0 && _chmod(path, permissions & kAppliedPermissions) != 0) ok = FALSE;
  if (!SetFileAttributesA(path, attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL)) ok = FALSE;
  return ok;
}

}  // namespace kv
