// The engine's output files: the path a file is written to, its removal after a failure that
// stops the extraction, and its restored time, permissions and attributes.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "decode/archive_engine.h"
#include "decode/output_path.h"
#include "kvarchiv/kvarchiv_codes.h"

namespace kv {
namespace {

// Log messages: the output file cannot be opened (or named); it cannot be deleted; a folder
// cannot be created; a created folder cannot be removed (a warning).
constexpr unsigned kMsgCannotOpen = 4;
constexpr unsigned kMsgCannotDelete = 30;
constexpr unsigned kMsgCannotCreateFolder = 32;
constexpr unsigned kMsgCannotRemoveFolder = 35;

// Permission-Info bits that are applied: read (0x0100) and write (0x0080).
constexpr uint16_t kAppliedPermissions = 0x0180;

BOOL FailWith(unsigned message, const char* text) {
  KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, message, text);
  SetLastError(KVARCHIVE_E_FILE_IO);
  return FALSE;
}

bool EndsWithSeparator(const char* path) {
  const size_t n = std::strlen(path);
  return n > 0 && (path[n - 1] == '\\' || path[n - 1] == '/');
}

// Appends text to path (room kPathChars), after a separator unless path is empty or ends with one.
bool AppendComponent(char* path, const char* text, size_t count) {
  size_t n = std::strlen(path);
  const bool separate = n > 0 && !EndsWithSeparator(path);
  if (n + (separate ? 1 : 0) + count + 1 > ArchiveEngine::kPathChars) return false;
  if (separate) path[n++] = kPathSeparator;
  std::memcpy(path + n, text, count);
  path[n + count] = '\0';
  return true;
}

// Creates the folder; true when it was made or exists already, with *created telling which.
bool MakeFolder(const char* path, bool* created) {
  *created = _mkdir(path) == 0;
  return *created || errno == EEXIST;
}

// Whether something already answers to the name: a readable file, or any item at all (a folder
// cannot be opened, and writing over it would stop the extraction).
bool NameIsTaken(const char* path) {
  FILE* file = nullptr;
  if (fopen_s(&file, path, "rb") == 0 && file != nullptr) {
    std::fclose(file);
    return true;
  }
  return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace

BOOL ArchiveEngine::EnsureFolder(ExtractionReader& reader, char* base) {
  if (base[0] == '\0') return TRUE;
  const DWORD attributes = GetFileAttributesA(base);
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return TRUE;
  // Level by level, so that each folder made here is recorded and can be removed again.
  const size_t n = std::strlen(base);
  for (size_t i = 1; i <= n; ++i) {
    if (i < n && base[i] != '\\' && base[i] != '/') continue;
    const char kept = base[i];
    base[i] = '\0';
    bool created = false;
    const bool made = MakeFolder(base, &created);
    if (created) reader.CreatedFolders().AddFront(base);
    base[i] = kept;
    if (!made) {
      base[i] = '\0';
      FailWith(kMsgCannotCreateFolder, base);
      base[i] = kept;
      return FALSE;
    }
  }
  return TRUE;
}

BOOL ArchiveEngine::MakeOutputPath(ExtractionReader& reader, const char* archivedName, char* path) {
  LocalString folder;
  LocalString name;
  if (!SplitStoredName(archivedName, folder, name)) return FailWith(kMsgCannotOpen, archivedName);
  char dir[kPathChars];
  // An archive named without a folder leaves no base: its files go to the current folder, not
  // to the root that a separator after the empty base would name.
  const char* base = reader.OutputFolder() != nullptr ? reader.OutputFolder() : "";
  if (std::strlen(base) >= sizeof dir) return FailWith(kMsgCannotCreateFolder, base);
  std::strcpy(dir, base);
  if (!EnsureFolder(reader, dir)) return FALSE;

  for (const char* p = folder.Get(); *p != '\0';) {
    const char* end = std::strchr(p, kPathSeparator);
    if (end == nullptr) end = p + std::strlen(p);
    const size_t count = static_cast<size_t>(end - p);
    LocalString component;
    component.AssignLimited(p, static_cast<unsigned>(count));
    if (!AppendComponent(dir, p, count)) return FailWith(kMsgCannotCreateFolder, component.Get());
    bool created = false;
    if (!MakeFolder(dir, &created)) return FailWith(kMsgCannotCreateFolder, component.Get());
    if (created) reader.CreatedFolders().AddFront(dir);
    p = *end != '\0' ? end + 1 : end;
  }

  const size_t length = std::strlen(dir);
  if (length > 0 && !EndsWithSeparator(dir)) {
    if (length + 2 > sizeof dir) return FailWith(kMsgCannotOpen, archivedName);
    dir[length] = kPathSeparator;
    dir[length + 1] = '\0';
  }
  char candidate[kPathChars];
  int written = std::snprintf(candidate, sizeof candidate, "%s%s", dir, name.Get());
  for (unsigned k = 1; written >= 0 && static_cast<size_t>(written) < sizeof candidate && NameIsTaken(candidate); ++k) {
    written = std::snprintf(candidate, sizeof candidate, "%s%u%s", dir, k, name.Get());
  }
  if (written < 0 || static_cast<size_t>(written) >= sizeof candidate) return FailWith(kMsgCannotOpen, archivedName);
  std::memcpy(path, candidate, static_cast<size_t>(written) + 1);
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

BOOL ArchiveEngine::RestoreFileProperties(const char* path, uint16_t permissions, uint32_t attributes,
                                          uint32_t time) {
  BOOL ok = TRUE;
  // The time goes first: once the permissions or attributes make the file read-only, it could no
  // longer be set, and a read-only file would keep the time of its extraction.
  if (time != 0) {
    struct __utimbuf64 times;
    times.actime = static_cast<int32_t>(time);
    times.modtime = static_cast<int32_t>(time);
    if (_utime64(path, &times) != 0) ok = FALSE;
  }
  if (permissions != 0 && _chmod(path, permissions & kAppliedPermissions) != 0) ok = FALSE;
  if (!SetFileAttributesA(path, attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL)) ok = FALSE;
  return ok;
}

}  // namespace kv
