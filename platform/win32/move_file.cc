// MoveFileExA/W: rename(2) with the Windows rules for an existing new name.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "kvarchiv/platform/winbase.h"
#include "kvarchiv/platform/winfile.h"
#include "win32/errors.h"
#include "win32/file_status.h"
#include "win32/wide_path.h"

namespace kvplatform {
namespace {

// The folder that holds a name: what a rename changes on the disk.
std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

BOOL SyncFolder(const std::string& path) {
  const int fd = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return FailWithErrno(errno);
  int result;
  while ((result = ::fsync(fd)) != 0 && errno == EINTR) {
  }
  const int error = errno;
  ::close(fd);
  return result == 0 ? TRUE : FailWithErrno(error);
}

BOOL MovePath(const char* existing, const char* new_name, DWORD flags) {
  struct stat source;
  if (::lstat(existing, &source) != 0) return FailForPath(errno, existing);
  struct stat target;
  if (::lstat(new_name, &target) == 0) {
    if ((flags & MOVEFILE_REPLACE_EXISTING) == 0) return Fail(ERROR_ALREADY_EXISTS);
    if (S_ISDIR(target.st_mode) || IsReadOnly(target.st_mode)) return Fail(ERROR_ACCESS_DENIED);
  } else if (errno != ENOENT) {
    return FailForPath(errno, new_name);
  }
  // Without the replace flag a name that appears meanwhile is not replaced either.
  const unsigned rename_flags = (flags & MOVEFILE_REPLACE_EXISTING) != 0 ? 0 : RENAME_NOREPLACE;
  int moved = ::renameat2(AT_FDCWD, existing, AT_FDCWD, new_name, rename_flags);
  if (moved != 0 && rename_flags != 0 && (errno == EINVAL || errno == ENOSYS)) {
    // A file system without no-replace renames: a hard link claims the new name just as atomically.
    moved = ::link(existing, new_name);
    if (moved == 0) ::unlink(existing);
  }
  if (moved != 0) {
    if (errno == EEXIST) return Fail(ERROR_ALREADY_EXISTS);
    if (errno == EXDEV) return Fail(ERROR_NOT_SAME_DEVICE);
    if (errno == EISDIR || errno == ENOTDIR) return Fail(ERROR_ACCESS_DENIED);
    return FailForPath(errno, new_name);
  }
  if ((flags & MOVEFILE_WRITE_THROUGH) != 0) return SyncFolder(new_name);
  return TRUE;
}

}  // namespace
}  // namespace kvplatform

extern "C" {

BOOL WINAPI MoveFileExA(LPCSTR existing, LPCSTR new_name, DWORD flags) {
  return kvplatform::CallWithPath(existing, FALSE, [&](const char* from) {
    return kvplatform::CallWithPath(new_name, FALSE,
                                    [&](const char* to) { return kvplatform::MovePath(from, to, flags); });
  });
}

BOOL WINAPI MoveFileExW(LPCWSTR existing, LPCWSTR new_name, DWORD flags) {
  return kvplatform::CallWithPath(existing, FALSE, [&](const char* from) {
    return kvplatform::CallWithPath(new_name, FALSE,
                                    [&](const char* to) { return kvplatform::MovePath(from, to, flags); });
  });
}

}  // extern "C"
