// MoveFileExA: a rename that either never replaces the new name or replaces its directory entry.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "kvarchiv/platform/winbase.h"
#include "kvarchiv/platform/winfile.h"
#include "win32/errors.h"
#include "win32/file_status.h"
#include "win32/guard.h"

namespace kvplatform {
namespace {

// Without replacing: the kernel checks and renames in one step. A file system that cannot do that
// gets a hard link and the removal of the old name, which is as atomic for the new name.
BOOL RenameNoReplace(const char* existing, const char* new_name) {
  if (::renameat2(AT_FDCWD, existing, AT_FDCWD, new_name, RENAME_NOREPLACE) == 0) return TRUE;
  if (errno != EINVAL && errno != ENOSYS) {
    if (errno == EEXIST) return Fail(ERROR_ALREADY_EXISTS);
    return FailForPath(errno, existing);
  }
  if (::link(existing, new_name) != 0) {
    if (errno == EEXIST) return Fail(ERROR_ALREADY_EXISTS);
    return FailForPath(errno, existing);
  }
  ::unlink(existing);
  return TRUE;
}

BOOL Move(const char* existing, const char* new_name, DWORD flags) {
  if (existing == nullptr || new_name == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  struct stat source;
  if (::lstat(existing, &source) != 0) return FailForPath(errno, existing);
  if ((flags & MOVEFILE_REPLACE_EXISTING) == 0) return RenameNoReplace(existing, new_name);
  struct stat target;
  // Windows replaces files only, and no read-only one: those stay.
  if (::lstat(new_name, &target) == 0 && (S_ISDIR(target.st_mode) || IsReadOnly(target.st_mode))) {
    return Fail(ERROR_ACCESS_DENIED);
  }
  if (::rename(existing, new_name) != 0) {
    if (errno == EISDIR || errno == ENOTEMPTY || errno == EEXIST) return Fail(ERROR_ACCESS_DENIED);
    if (errno == EXDEV) return Fail(ERROR_NOT_SAME_DEVICE);
    return FailForPath(errno, existing);
  }
  return TRUE;
}

}  // namespace
}  // namespace kvplatform

extern "C" {

BOOL WINAPI MoveFileExA(LPCSTR existing, LPCSTR new_name, DWORD flags) {
  return kvplatform::Win32Guard<BOOL>(FALSE, [&] { return kvplatform::Move(existing, new_name, flags); });
}

}  // extern "C"
