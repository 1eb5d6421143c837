#include "encode/archive_destination.h"

#include <cstring>

#include "base/random_name.h"
#include "streams/create_parent_folders.h"

namespace kv {
namespace {

// The temporary name: hidden, after the archive's name so that a user sees whose it is, with a
// random part nobody can guess. Longer archive names fall back to the random part alone.
constexpr const char* kTemporaryLead = ".";
constexpr const char* kTemporaryMark = ".kv";
constexpr const char* kTemporaryExtension = ".tmp";
// The longest file name the file systems take.
constexpr size_t kLongestName = 255;
// Attempts at a fresh random name; a second is needed only if 64 random bits repeat.
constexpr int kNameAttempts = 8;

}  // namespace

ArchiveDestination::~ArchiveDestination() { Discard(); }

DWORD ArchiveDestination::Create(const char* archivePath) {
  Discard();
  char full[MAX_PATH];
  char* name = nullptr;
  const DWORD n = GetFullPathNameA(archivePath, MAX_PATH, full, &name);
  if (n == 0) return GetLastError();
  if (n >= MAX_PATH) return ERROR_FILENAME_EXCED_RANGE;
  if (name == nullptr || *name == '\0') return ERROR_INVALID_NAME;
  // The rename would fail on these at the very end; refused now, before anything is written.
  const DWORD attributes = GetFileAttributesA(full);
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0)
    return ERROR_ACCESS_DENIED;
  DWORD code = CreateParentFolders(full);
  if (code != 0) return code;

  const size_t nameLength = std::strlen(name);
  const size_t addedLength =
      std::strlen(kTemporaryLead) + std::strlen(kTemporaryMark) + kRandomNameDigits + std::strlen(kTemporaryExtension);
  const bool keepName = nameLength + addedLength <= kLongestName;
  const size_t expectedLength = static_cast<size_t>(name - full) + addedLength + (keepName ? nameLength : 0);
  code = ERROR_FILE_EXISTS;
  for (int attempt = 0; attempt < kNameAttempts && code == ERROR_FILE_EXISTS; ++attempt) {
    char digits[kRandomNameDigits + 1];
    if (!MakeRandomNamePart(digits)) return GetLastError();
    LocalString candidate;
    candidate.AssignLimited(full, static_cast<unsigned>(name - full));
    candidate.Append(kTemporaryLead);
    if (keepName) candidate.Append(name);
    candidate.Append(kTemporaryMark);
    candidate.Append(digits);
    candidate.Append(kTemporaryExtension);
    if (candidate.Get() == nullptr || std::strlen(candidate.Get()) != expectedLength) return ERROR_NOT_ENOUGH_MEMORY;
    // CREATE_NEW fails on any existing name, a planted link included, so the file is ours alone.
    HANDLE file = CreateFileA(candidate.Get(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      code = GetLastError();
      continue;
    }
    CloseHandle(file);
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

DWORD ArchiveDestination::Commit() {
  if (temporaryPath_.Get() == nullptr || archivePath_.Get() == nullptr) return ERROR_INVALID_FUNCTION;
  // The content must be on the disk before the name says the archive is there: otherwise a crash
  // could leave a complete-looking name over an empty or partial file.
  HANDLE file = CreateFileA(temporaryPath_.Get(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD code = 0;
  if (file == INVALID_HANDLE_VALUE) {
    code = GetLastError();
  } else {
    if (!FlushFileBuffers(file)) code = GetLastError();
    CloseHandle(file);
  }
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

}  // namespace kv
