// The open step of CreateFile and fopen_s.
#include "win32/open_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "kvarchiv/platform/winfile.h"
#include "win32/errors.h"
#include "win32/file_status.h"

namespace kvplatform {
namespace {

// A name that vanishes or appears between two opens is tried again this often.
constexpr int kOpenAttempts = 8;

int AccessFlags(const OpenRequest& request) {
  int flags = O_CLOEXEC | request.extra_flags;
  if (request.read && request.write) {
    flags |= O_RDWR;
  } else if (request.write) {
    flags |= O_WRONLY;
  } else if (request.read) {
    flags |= O_RDONLY;
  } else {
    flags |= O_PATH;  // no data access: the handle only describes the file
  }
  if (request.append) flags |= O_APPEND;
  return flags;
}

OpenResult Failed(DWORD error) {
  OpenResult result;
  result.error = error;
  return result;
}

OpenResult FailedAndClose(int fd, DWORD error) {
  ::close(fd);
  return Failed(error);
}

// Opens without truncating; tells whether the file was there before.
OpenResult OpenOnce(const char* path, const OpenRequest& request, int flags) {
  OpenResult result;
  switch (request.disposition) {
    case CREATE_NEW:
      result.fd = ::open(path, flags | O_CREAT | O_EXCL, request.create_mode);
      if (result.fd < 0) return Failed(errno == EEXIST ? ERROR_FILE_EXISTS : Win32ErrorForPath(errno, path));
      return result;
    case OPEN_EXISTING:
    case TRUNCATE_EXISTING:
      result.fd = ::open(path, flags);
      if (result.fd < 0) return Failed(Win32ErrorForPath(errno, path));
      result.existed = true;
      return result;
    case CREATE_ALWAYS:
    case OPEN_ALWAYS:
      for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
        result.fd = ::open(path, flags | O_CREAT | O_EXCL, request.create_mode);
        if (result.fd >= 0) return result;
        if (errno != EEXIST) break;
        result.fd = ::open(path, flags);
        if (result.fd >= 0) {
          result.existed = true;
          return result;
        }
        if (errno != ENOENT) break;
      }
      return Failed(Win32ErrorForPath(errno, path));
    default:
      return Failed(ERROR_INVALID_PARAMETER);
  }
}

}  // namespace

OpenResult OpenPath(const char* path, const OpenRequest& request) {
  if (request.disposition == TRUNCATE_EXISTING && !request.write) return Failed(ERROR_INVALID_PARAMETER);
  const int flags = AccessFlags(request);
  // Opening a FIFO waits for its other end; opened without waiting, the caller can see what it got
  // (GetFileType) before it reads. The flag is cleared again, so reads and writes block as usual.
  const bool described_only = (flags & O_PATH) != 0;
  OpenResult result = OpenOnce(path, request, described_only ? flags : flags | O_NONBLOCK);
  if (result.fd < 0) return result;  // writing to a folder fails with EISDIR, which is ERROR_ACCESS_DENIED
  if (!described_only) {
    const int status_flags = ::fcntl(result.fd, F_GETFL);
    if (status_flags < 0 || ::fcntl(result.fd, F_SETFL, status_flags & ~O_NONBLOCK) != 0) {
      return FailedAndClose(result.fd, Win32ErrorFromErrno(errno));
    }
  }
  FileStatus status;
  if (!StatDescriptor(result.fd, &status)) return FailedAndClose(result.fd, Win32ErrorFromErrno(errno));
  if (S_ISDIR(status.mode) && !request.allow_folder) return FailedAndClose(result.fd, ERROR_ACCESS_DENIED);
  const bool replaces = request.disposition == CREATE_ALWAYS || request.disposition == TRUNCATE_EXISTING;
  if (result.existed && (request.write || replaces) && IsReadOnly(status.mode)) {
    return FailedAndClose(result.fd, ERROR_ACCESS_DENIED);
  }
  // Replacing needs no write access on Windows; without it the name is truncated instead of the descriptor.
  // An empty file is left as it is: truncating it changes nothing, and on ext4 it would make closing
  // the file write all its new content out at once (the replace-by-truncate heuristic).
  if (result.existed && replaces && status.size != 0 &&
      (request.write ? ::ftruncate(result.fd, 0) : ::truncate(path, 0)) != 0) {
    return FailedAndClose(result.fd, Win32ErrorFromErrno(errno));
  }
  if (request.make_read_only && (!result.existed || request.disposition == CREATE_ALWAYS)) {
    const mode_t mode = ReadOnlyMode(status.mode & 07777, true);
    const bool has_access = request.read || request.write;  // an O_PATH descriptor cannot change modes
    if ((has_access ? ::fchmod(result.fd, mode) : ::chmod(path, mode)) != 0) {
      return FailedAndClose(result.fd, Win32ErrorFromErrno(errno));
    }
  }
  return result;
}

}  // namespace kvplatform
