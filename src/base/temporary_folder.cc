#include "base/temporary_folder.h"

#include <cwchar>

#include "base/file_system.h"
#include "base/owner_lock.h"
#include "base/random_name.h"

namespace kv {

namespace {

// Name prefix of the folder and of the files made in it.
constexpr const wchar_t* kTempPrefix = L"kv";
// The lock file of an owned folder. It is made and locked under the second name and then renamed,
// so that a lock file found under the first name is always one that was locked.
constexpr const wchar_t* kLockName = L"kvowner.lock";
constexpr const wchar_t* kNewLockName = L"kvowner.new";
// Attempts at a fresh random name; a second is needed only if 64 random bits repeat.
constexpr int kUniqueAttempts = 8;
// Paths this short are roots ("/", "/a") and are never deleted.
constexpr unsigned kShortestDeletablePath = 4;

bool IsHexDigit(wchar_t c) { return (c >= L'0' && c <= L'9') || (c >= L'A' && c <= L'F'); }

// Whether a name is one our folders get: the prefix and exactly the random digits.
bool IsOurFolderName(const wchar_t* name) {
  const size_t prefix = std::wcslen(kTempPrefix);
  if (std::wcsncmp(name, kTempPrefix, prefix) != 0 || std::wcslen(name) != prefix + kRandomNameDigits) return false;
  for (unsigned i = 0; i < kRandomNameDigits; ++i) {
    if (!IsHexDigit(name[prefix + i])) return false;
  }
  return true;
}

HANDLE OpenLockFile(const wchar_t* path, DWORD disposition) {
  return CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The user's temporary directory with its trailing separator; 0 when it cannot be named.
int TemporaryDirectory(wchar_t (&temp)[MAX_PATH]) {
  const DWORD length = GetTempPathW(MAX_PATH, temp);
  return length > 0 && length < MAX_PATH ? 1 : 0;
}

}  // namespace

TemporaryFolder::TemporaryFolder() : owned_(1), lock_(INVALID_HANDLE_VALUE) {
  RemoveAbandoned();
  MakeUniqueFolder(1);
}

TemporaryFolder::~TemporaryFolder() {
  DeleteIfOwned();
  path_.Release();
}

void TemporaryFolder::DeleteIfOwned() {
  // The lock goes first: a lock file that is open cannot be deleted on every platform.
  if (lock_ != INVALID_HANDLE_VALUE) {
    CloseHandle(lock_);
    lock_ = INVALID_HANDLE_VALUE;
  }
  if (owned_ && !path_.IsEmpty() && path_.Length() >= kShortestDeletablePath) DeleteTree(path_.Get());
}

int TemporaryFolder::RemoveAbandoned() {
  wchar_t temp[MAX_PATH];
  if (!TemporaryDirectory(temp)) return 0;
  LocalWideString pattern(temp);
  pattern.Append(kTempPrefix);
  pattern.Append(L"*");
  if (pattern.Get() == nullptr) return 0;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(pattern.Get(), &found);
  if (search == INVALID_HANDLE_VALUE) return 0;
  int removed = 0;
  do {
    // Only real folders (no links) named as ours are looked at.
    const DWORD attributes = found.dwFileAttributes;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
        !IsOurFolderName(found.cFileName))
      continue;
    LocalWideString folder(temp);
    folder.Append(found.cFileName);
    LocalWideString lockPath(folder);
    lockPath.AppendPath(kLockName);
    if (lockPath.Get() == nullptr) continue;
    // No lock file: a folder being made right now, or one we cannot judge. Left alone.
    HANDLE lock = OpenLockFile(lockPath.Get(), OPEN_EXISTING);
    if (lock == INVALID_HANDLE_VALUE) continue;
    // A live owner holds the lock; a dead one's was released by the system when it ended.
    const int abandoned = TakeOwnerLock(lock);
    CloseHandle(lock);
    if (abandoned && DeleteTree(folder.Get())) ++removed;
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return removed;
}

int TemporaryFolder::MakeUniqueFolder(int owned) {
  path_.Release();
  wchar_t temp[MAX_PATH];
  if (!TemporaryDirectory(temp)) return 0;
  if (!CreateDirectoryTree(temp)) return 0;
  // A random name that nobody can predict, created by CreateDirectoryW, which fails on an existing
  // name: a folder planted in advance is never adopted.
  DWORD error = ERROR_FILE_EXISTS;
  for (int attempt = 0; attempt < kUniqueAttempts; ++attempt) {
    wchar_t digits[kRandomNameDigits + 1];
    if (!MakeRandomNamePart(digits)) {
      error = GetLastError();
      break;
    }
    LocalWideString folder(temp);
    folder.Append(kTempPrefix);
    folder.Append(digits);
    if (folder.Get() == nullptr) {
      error = ERROR_NOT_ENOUGH_MEMORY;
      break;
    }
    if (CreateDirectoryW(folder.Get(), nullptr)) {
      path_ = folder;
      if (path_.Get() == nullptr) {
        RemoveDirectoryW(folder.Get());
        error = ERROR_NOT_ENOUGH_MEMORY;
        break;
      }
      if (owned && !LockFolder()) {
        error = GetLastError();
        DeleteTree(path_.Get());
        path_.Release();
        break;
      }
      return 1;
    }
    error = GetLastError();
    if (error != ERROR_ALREADY_EXISTS) break;
  }
  SetLastError(error == ERROR_ALREADY_EXISTS ? ERROR_FILE_EXISTS : error);
  return 0;
}

int TemporaryFolder::LockFolder() {
  LocalWideString fresh(path_);
  fresh.AppendPath(kNewLockName);
  LocalWideString locked(path_);
  locked.AppendPath(kLockName);
  if (fresh.Get() == nullptr || locked.Get() == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  HANDLE lock = OpenLockFile(fresh.Get(), CREATE_NEW);
  if (lock == INVALID_HANDLE_VALUE) return 0;
  if (!TakeOwnerLock(lock) || !MoveFileExW(fresh.Get(), locked.Get(), 0)) {
    const DWORD error = GetLastError();
    CloseHandle(lock);
    SetLastError(error);
    return 0;
  }
  lock_ = lock;
  return 1;
}

int TemporaryFolder::SetFolder(const wchar_t* path, int owned) {
  DeleteIfOwned();
  owned_ = owned;
  if (path == nullptr) return MakeUniqueFolder(owned);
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
