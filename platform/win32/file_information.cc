// GetFileType, GetFileInformationByHandle and FlushFileBuffers on file handles.
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "kvarchiv/platform/winbase.h"
#include "kvarchiv/platform/winfile.h"
#include "win32/errors.h"
#include "win32/file_object.h"
#include "win32/file_status.h"
#include "win32/file_time.h"
#include "win32/guard.h"

using kvplatform::FileObject;

extern "C" {

DWORD WINAPI GetFileType(HANDLE handle) {
  return kvplatform::Win32Guard<DWORD>(FILE_TYPE_UNKNOWN, [&]() -> DWORD {
    std::shared_ptr<FileObject> file = kvplatform::FindHandleOf<FileObject>(handle);
    if (!file) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FILE_TYPE_UNKNOWN;
    }
    struct stat status;
    if (::fstat(file->fd(), &status) != 0) {
      kvplatform::FailWithErrno(errno);
      return FILE_TYPE_UNKNOWN;
    }
    SetLastError(ERROR_SUCCESS);
    if (S_ISREG(status.st_mode) || S_ISDIR(status.st_mode)) return FILE_TYPE_DISK;
    if (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode)) return FILE_TYPE_PIPE;
    return FILE_TYPE_CHAR;
  });
}

BOOL WINAPI GetFileInformationByHandle(HANDLE handle, LPBY_HANDLE_FILE_INFORMATION information) {
  return kvplatform::Win32Guard<BOOL>(FALSE, [&]() -> BOOL {
    std::shared_ptr<FileObject> file = kvplatform::FindHandleOf<FileObject>(handle);
    if (!file) return kvplatform::Fail(ERROR_INVALID_HANDLE);
    if (information == nullptr) return kvplatform::Fail(ERROR_INVALID_PARAMETER);
    kvplatform::FileStatus status;
    struct stat identity;
    if (!kvplatform::StatDescriptor(file->fd(), &status) || ::fstat(file->fd(), &identity) != 0) {
      return kvplatform::FailWithErrno(errno);
    }
    std::memset(information, 0, sizeof(*information));
    information->dwFileAttributes = kvplatform::AttributesOf(status);
    information->ftCreationTime = kvplatform::FileTimeFromTimespec(status.creation);
    information->ftLastAccessTime = kvplatform::FileTimeFromTimespec(status.access);
    information->ftLastWriteTime = kvplatform::FileTimeFromTimespec(status.write);
    // The device number folded into 32 bits, as a volume serial number is.
    const uint64_t device = identity.st_dev;
    information->dwVolumeSerialNumber = static_cast<DWORD>(device ^ (device >> 32));
    const uint64_t size = S_ISREG(identity.st_mode) ? static_cast<uint64_t>(identity.st_size) : 0;
    information->nFileSizeHigh = static_cast<DWORD>(size >> 32);
    information->nFileSizeLow = static_cast<DWORD>(size);
    information->nNumberOfLinks = static_cast<DWORD>(identity.st_nlink);
    const uint64_t index = identity.st_ino;
    information->nFileIndexHigh = static_cast<DWORD>(index >> 32);
    information->nFileIndexLow = static_cast<DWORD>(index);
    return TRUE;
  });
}

BOOL WINAPI FlushFileBuffers(HANDLE handle) {
  return kvplatform::Win32Guard<BOOL>(FALSE, [&]() -> BOOL {
    std::shared_ptr<FileObject> file = kvplatform::FindHandleOf<FileObject>(handle);
    if (!file) return kvplatform::Fail(ERROR_INVALID_HANDLE);
    if (!file->can_write()) return kvplatform::Fail(ERROR_ACCESS_DENIED);
    while (::fsync(file->fd()) != 0) {
      if (errno != EINTR) return kvplatform::FailWithErrno(errno);
    }
    return TRUE;
  });
}

}  // extern "C"
