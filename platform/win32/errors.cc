// errno to Win32 codes, and Win32 codes to the run-time library's errno values.
#include "win32/errors.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "kvarchiv/platform/winbase.h"
#include "win32/full_path.h"

namespace kvplatform {

DWORD Win32ErrorFromErrno(int error) {
  switch (error) {
    case 0:
      return ERROR_SUCCESS;
    // ENOENT alone does not tell a missing file from a missing folder on the way to it. Callers
    // that have the path use Win32ErrorForPath, which does.
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
      return ERROR_ACCESS_DENIED;
    // CreateFolderTree compares against this very code to pass over levels that exist already, so
    // changing it to ERROR_FILE_EXISTS would break that walk.
    case EEXIST:
      return ERROR_ALREADY_EXISTS;
    case ENOTEMPTY:
      return ERROR_DIR_NOT_EMPTY;
    case ENOSPC:
    case EDQUOT:
      return ERROR_DISK_FULL;
    case EROFS:
      return ERROR_WRITE_PROTECT;
    case EBADF:
      return ERROR_INVALID_HANDLE;
    case EMFILE:
    case ENFILE:
      return ERROR_TOO_MANY_OPEN_FILES;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case EINVAL:
      return ERROR_INVALID_PARAMETER;
    case EFAULT:
      return ERROR_NOACCESS;
    case ENAMETOOLONG:
      return ERROR_FILENAME_EXCED_RANGE;
    case ELOOP:
      return ERROR_CANT_RESOLVE_FILENAME;
    case EXDEV:
      return ERROR_NOT_SAME_DEVICE;
    case EBUSY:
      return ERROR_BUSY;
    case ETXTBSY:
      return ERROR_SHARING_VIOLATION;
    case EPIPE:
      return ERROR_BROKEN_PIPE;
    case ENXIO:
      return ERROR_PIPE_NOT_CONNECTED;  // a FIFO opened for writing has no reader
    case EFBIG:
      return ERROR_FILE_TOO_LARGE;
    case EOVERFLOW:
      return ERROR_ARITHMETIC_OVERFLOW;
    case EIO:
      return ERROR_IO_DEVICE;
    case ENOSYS:
      return ERROR_CALL_NOT_IMPLEMENTED;
    case EOPNOTSUPP:
      return ERROR_NOT_SUPPORTED;
    default:
      return ERROR_GEN_FAILURE;
  }
}

// Takes the errno value as an argument because the stat below may overwrite errno itself. If
// opening /a/b/c.txt gives ENOENT, the result is ERROR_FILE_NOT_FOUND when /a/b is a folder and
// ERROR_PATH_NOT_FOUND when it is not.
DWORD Win32ErrorForPath(int error, const char* path) {
  if (error != ENOENT) return Win32ErrorFromErrno(error);
  if (path == nullptr || *path == '\0') return ERROR_PATH_NOT_FOUND;
  const std::string folder = ParentOf(path);
  struct stat status;
  // stat follows links, so a link to a folder counts as a folder, while a parent that is a plain
  // file or cannot be examined counts as missing.
  const bool folder_exists = ::stat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
  return folder_exists ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
}

// Returning FALSE lets a BOOL function set the last error and leave in one statement.
BOOL Fail(DWORD code) {
  SetLastError(code);
  return FALSE;
}

BOOL FailWithErrno(int error) { return Fail(Win32ErrorFromErrno(error)); }

BOOL FailForPath(int error, const char* path) { return Fail(Win32ErrorForPath(error, path)); }

// Coarser than Win32ErrorFromErrno and not its inverse: ENOTDIR becomes ERROR_PATH_NOT_FOUND there
// and ENOENT here, and EISDIR comes back as EACCES. Codes not listed, such as ERROR_GEN_FAILURE,
// end as EINVAL.
int CrtErrnoFromWin32(DWORD code) {
  switch (code) {
    case ERROR_SUCCESS:
      return 0;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_NO_MORE_FILES:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
      return ENOENT;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_WRITE_PROTECT:
      return EACCES;
    case ERROR_INVALID_HANDLE:
      return EBADF;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_BROKEN_PIPE:
      return EPIPE;
    case ERROR_DISK_FULL:
      return ENOSPC;
    case ERROR_DIR_NOT_EMPTY:
      return ENOTEMPTY;
    default:
      return EINVAL;
  }
}

// Reports through errno and -1 only; the thread's last error is left as it was.
int FailCrt(DWORD code) {
  errno = CrtErrnoFromWin32(code);
  return -1;
}

// Goes by way of the Win32 code rather than keeping the errno value, so callers see only the
// values that CrtErrnoFromWin32 can give.
int FailCrtForPath(int error, const char* path) { return FailCrt(Win32ErrorForPath(error, path)); }

}  // namespace kvplatform
