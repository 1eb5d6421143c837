#include "base/temporary_folder.h"

#include "base/file_system.h"

namespace kv {

namespace {

// Name prefix of the folder and of the files made in it.
constexpr const wchar_t* kTempPrefix = L"kv";
// Attempts at a fresh name before giving up. Each draws the next free number from the platform, so
// the folders of encoders started at the same moment (consecutive numbers, all alive) are passed
// one by one: the limit is well above the encoders a process runs at once.
constexpr int kUniqueAttempts = 1024;
// Paths this short are roots ("/", "/a") and are never deleted.
constexpr unsigned kShortestDeletablePath = 4;

}  // namespace

TemporaryFolder::TemporaryFolder() : owned_(1) { MakeUniqueFolder(); }

TemporaryFolder::~TemporaryFolder() {
  DeleteIfOwned();
  path_.Release();
}

void TemporaryFolder::DeleteIfOwned() {
  if (owned_ && !path_.IsEmpty() && path_.Length() >= kShortestDeletablePath) DeleteTree(path_.Get());
}

int TemporaryFolder::MakeUniqueFolder() {
  path_.Release();
  wchar_t temp[MAX_PATH];
  DWORD length = GetTempPathW(MAX_PATH, temp);
  if (length == 0 || length >= MAX_PATH) return 0;
  if (!CreateDirectoryTree(temp)) return 0;
  // The folder takes the name of a fresh temporary file without its extension. It is created with
  // CreateDirectoryW, which fails on an existing name, so a folder planted under a predictable name
  // is never adopted. The files of names that failed are kept until the end, so that the platform
  // moves on to another number instead of handing the same one out again.
  LocalWideString taken[kUniqueAttempts];
  int result = 0;
  DWORD error = ERROR_FILE_EXISTS;
  for (int attempt = 0; attempt < kUniqueAttempts; ++attempt) {
    wchar_t file[MAX_PATH];
    if (GetTempFileNameW(temp, kTempPrefix, 0, file) == 0) {
      error = GetLastError();
      break;
    }
    taken[attempt].Assign(file);
    wchar_t drive[_MAX_DRIVE];
    wchar_t dir[_MAX_DIR];
    wchar_t name[_MAX_FNAME];
    wchar_t ext[_MAX_EXT];
    if (_wsplitpath_s(file, drive, _MAX_DRIVE, dir, _MAX_DIR, name, _MAX_FNAME, ext, _MAX_EXT) != 0) {
      error = ERROR_BAD_PATHNAME;
      break;
    }
    LocalWideString folder(drive);
    folder.Append(dir);
    folder.Append(name);
    if (folder.Get() != nullptr && CreateDirectoryW(folder.Get(), nullptr)) {
      path_ = folder;
      result = path_.Get() != nullptr ? 1 : 0;
      break;
    }
    error = GetLastError();
    if (error != ERROR_ALREADY_EXISTS) break;
  }
  for (LocalWideString& file : taken) {
    if (file.Get() != nullptr) DeleteFileW(file.Get());
  }
  if (!result) SetLastError(error == ERROR_ALREADY_EXISTS ? ERROR_FILE_EXISTS : error);
  return result;
}

int TemporaryFolder::SetFolder(const wchar_t* path, int owned) {
  DeleteIfOwned();
  owned_ = owned;
  if (path == nullptr) return MakeUniqueFolder();
  path_.Assign(path);
  if (path_.Get() == nullptr) return 0;
  return CreateDirectoryTree(path_.Get());
}

int TemporaryFolder::GetPath(LocalWideString& out) {
  out.Assign(path_);
  return 1;
}

int TemporaryFolder::CreateTempFile(LocalWideString& out) {
  if (path_.IsEmpty() || !out.Allocate(MAX_PATH)) return 0;
  return GetTempFileNameW(path_.Get(), kTempPrefix, 0, out.Buffer()) != 0 ? 1 : 0;
}

int TemporaryFolder::IsOwned() { return owned_; }

}  // namespace kv
