#include "encode/archive_destination.h"

#include <cstring>
#include <cwchar>

#include "base/owner_lock.h"
#include "base/random_name.h"
#include "streams/create_parent_folders.h"
#include "streams/file_output_stream.h"

namespace kv {
namespace {

// The temporary name: hidden, after the archive's name so that a user sees whose it is, with a
// random part nobody can guess. Longer archive names fall back to the random part alone.
constexpr const char* kTemporaryLead = ".";
constexpr const char* kTemporaryMark = ".kv";
constexpr const char* kTemporaryExtension = ".tmp";
// The file is made under this extension and takes the temporary one only once it is locked, so
// that a temporary archive found unlocked is always one whose writer has gone.
constexpr const char* kUnlockedExtension = ".new";
static_assert(sizeof(".tmp") == sizeof(".new"), "both names have one length");
// The longest file name the file systems take.
constexpr size_t kLongestName = 255;
// Attempts at a fresh random name; a second is needed only if 64 random bits repeat.
constexpr int kNameAttempts = 8;

bool IsHexDigit(wchar_t c) { return (c >= L'0' && c <= L'9') || (c >= L'A' && c <= L'F'); }

// Whether a name is one the temporary archives get: the lead, any archive name, the mark, exactly
// the random digits and the extension.
bool IsTemporaryArchiveName(const wchar_t* name) {
  const size_t length = std::wcslen(name);
  const size_t lead = std::strlen(kTemporaryLead);
  const size_t mark = std::strlen(kTemporaryMark);
  const size_t extension = std::strlen(kTemporaryExtension);
  if (length < lead + mark + kRandomNameDigits + extension) return false;
  for (size_t i = 0; i < lead; ++i) {
    if (name[i] != static_cast<wchar_t>(kTemporaryLead[i])) return false;
  }
  const wchar_t* tail = name + length - extension;
  for (size_t i = 0; i < extension; ++i) {
    if (tail[i] != static_cast<wchar_t>(kTemporaryExtension[i])) return false;
  }
  const wchar_t* digits = tail - kRandomNameDigits;
  for (unsigned i = 0; i < kRandomNameDigits; ++i) {
    if (!IsHexDigit(digits[i])) return false;
  }
  const wchar_t* marked = digits - mark;
  for (size_t i = 0; i < mark; ++i) {
    if (marked[i] != static_cast<wchar_t>(kTemporaryMark[i])) return false;
  }
  return true;
}

}  // namespace

ArchiveDestination::~ArchiveDestination() { Discard(); }

DWORD ArchiveDestination::Create(const char* archivePath, FileOutputStream& output) {
  Discard();
  char full[MAX_PATH];
  char* name = nullptr;
  const DWORD n = GetFullPathNameA(archivePath, MAX_PATH, full, &name);
  if (n == 0) return GetLastError();
  if (n >= MAX_PATH) return ERROR_FILENAME_EXCED_RANGE;
  if (name == nullptr || *name == '\0') return ERROR_INVALID_NAME;
  // The rename would fail on these at the very end; refused now, before anything is written.
  const DWORD attributes = GetFileAttributesA(full);
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0)
    return ERROR_ACCESS_DENIED;
  DWORD code = CreateParentFolders(full);
  if (code != 0) return code;

  LocalString folder;
  folder.AssignLimited(full, static_cast<unsigned>(name - full));
  if (folder.Get() == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  RemoveAbandoned(folder.Get());

  const size_t nameLength = std::strlen(name);
  const size_t addedLength =
      std::strlen(kTemporaryLead) + std::strlen(kTemporaryMark) + kRandomNameDigits + std::strlen(kTemporaryExtension);
  const bool keepName = nameLength + addedLength <= kLongestName;
  const size_t expectedLength = static_cast<size_t>(name - full) + addedLength + (keepName ? nameLength : 0);
  code = ERROR_FILE_EXISTS;
  for (int attempt = 0; attempt < kNameAttempts && (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS);
       ++attempt) {
    char digits[kRandomNameDigits + 1];
    if (!MakeRandomNamePart(digits)) return GetLastError();
    LocalString stem(folder);
    stem.Append(kTemporaryLead);
    if (keepName) stem.Append(name);
    stem.Append(kTemporaryMark);
    stem.Append(digits);
    LocalString fresh(stem);
    fresh.Append(kUnlockedExtension);
    LocalString candidate(stem);
    candidate.Append(kTemporaryExtension);
    if (fresh.Get() == nullptr || candidate.Get() == nullptr || std::strlen(candidate.Get()) != expectedLength)
      return ERROR_NOT_ENOUGH_MEMORY;
    // A new file only, never through a link, so the file is ours alone.
    code = output.OpenNew(fresh.Get(), FILE_ATTRIBUTE_NORMAL);
    if (code != 0) continue;
    // Locked before it takes the name the sweep looks for; the rename never replaces a name.
    if (!TakeOwnerLock(output.Handle()) || !MoveFileExA(fresh.Get(), candidate.Get(), 0)) {
      code = GetLastError();
      if (code == 0) code = ERROR_LOCK_VIOLATION;
      DeleteFileA(fresh.Get());
      continue;
    }
    archivePath_.Assign(full);
    temporaryPath_ = candidate;
    if (archivePath_.Get() == nullptr || temporaryPath_.Get() == nullptr) {
      DeleteFileA(candidate.Get());
      temporaryPath_.Release();
      return ERROR_NOT_ENOUGH_MEMORY;
    }
    return 0;
  }
  return code;
}

DWORD ArchiveDestination::Commit(HANDLE file) {
  if (temporaryPath_.Get() == nullptr || archivePath_.Get() == nullptr) return ERROR_INVALID_FUNCTION;
  // The content must be on the disk before the name says the archive is there: otherwise a crash
  // could leave a complete-looking name over an empty or partial file. The handle stays open (and
  // the file locked) until the rename is done, so no sweep can take the file meanwhile.
  DWORD code = 0;
  if (!FlushFileBuffers(file)) code = GetLastError();
  if (code == 0 &&
      !MoveFileExA(temporaryPath_.Get(), archivePath_.Get(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    code = GetLastError();
  if (code != 0) {
    Discard();
    return code;
  }
  temporaryPath_.Release();
  return 0;
}

void ArchiveDestination::Discard() {
  if (temporaryPath_.Get() == nullptr) return;
  DeleteFileA(temporaryPath_.Get());
  temporaryPath_.Release();
}

int ArchiveDestination::RemoveAbandoned(const char* folder) {
  LocalWideString pattern(folder);
  pattern.Append(L".*.tmp");
  if (pattern.Get() == nullptr) return 0;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(pattern.Get(), &found);
  if (search == INVALID_HANDLE_VALUE) return 0;
  int removed = 0;
  do {
    // Only plain files (no folders, no links) named as ours are looked at.
    const DWORD attributes = found.dwFileAttributes;
    if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0 ||
        !IsTemporaryArchiveName(found.cFileName))
      continue;
    LocalWideString path(folder);
    path.Append(found.cFileName);
    if (path.Get() == nullptr) continue;
    HANDLE file =
        CreateFileW(path.Get(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) continue;
    // A live writer holds the lock; a dead one's went with its process. The name goes while this
    // handle holds the lock, so nobody else can have taken the file meanwhile.
    if (GetFileType(file) == FILE_TYPE_DISK && TakeOwnerLock(file) && DeleteFileW(path.Get())) ++removed;
    CloseHandle(file);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return removed;
}

}  // namespace kv
