// GetFileType, GetFileInformationByHandle and SetFileInformationByHandle (FileBasicInfo): what an
// open file is, and its times and attributes set through the handle, so no name is looked up again.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "kvarchiv/platform/winbase.h"
#include "kvarchiv/platform/winfile.h"
#include "win32/errors.h"
#include "win32/file_object.h"
#include "win32/file_status.h"
#include "win32/file_time.h"
#include "win32/guard.h"

namespace kvplatform {
namespace {

// Describes an open file and changes its times and mode through the descriptor held by its
// FileObject. Each exported function runs inside Win32Guard and finds the object from the handle,
// directly or in a helper. GetInformation fills the Windows structure from two status calls, while
// SetBasicInformation applies the times first and the mode second, so a failure in the second step
// leaves the new times in place. The object's temporary flag links calls: it selects the mode
// once, when the temporary attribute is first cleared.
constexpr int64_t kUnitsPerSecond = 10000000;

// The process's file creation mask, read without changing it (umask() would, for every thread).
mode_t CreationMask() {
  // This common default stands when /proc cannot be opened or has no Umask line.
  mode_t mask = 022;
  if (FILE* status = std::fopen("/proc/self/status", "re")) {
    char line[128];
    while (std::fgets(line, sizeof line, status) != nullptr) {
      unsigned value = 0;
      // The value is octal, and the space in the format matches any white space: a line with 0022
      // after the label gives 022. Other lines fail to match and are passed over.
      if (std::sscanf(line, "Umask: %o", &value) == 1) {
        mask = static_cast<mode_t>(value & 0777);
        break;
      }
    }
    std::fclose(status);
  }
  return mask;
}

timespec TimespecOf(const LARGE_INTEGER& time) {
  // Zero means "leave this time alone", which futimens expresses as UTIME_OMIT in the nanoseconds.
  if (time.QuadPart == 0) return timespec{0, UTIME_OMIT};
  const int64_t since = time.QuadPart - kUnixEpochAsFileTime;
  int64_t seconds = since / kUnitsPerSecond;
  int64_t rest = since % kUnitsPerSecond;
  // Division rounds towards zero, but tv_nsec must not be negative, so times before 1970 borrow a
  // second. Half a second before 1970 is -5000000 units: seconds 0 and rest -5000000 become
  // seconds -1 and rest 5000000, or 500000000 ns.
  if (rest < 0) {
    rest += kUnitsPerSecond;
    --seconds;
  }
  return timespec{static_cast<time_t>(seconds), static_cast<long>(rest * 100)};
}

BOOL GetInformation(HANDLE handle, LPBY_HANDLE_FILE_INFORMATION info) {
  if (info == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  std::shared_ptr<FileObject> file = FindHandleOf<FileObject>(handle);
  if (!file) return Fail(ERROR_INVALID_HANDLE);
  struct stat raw;
  FileStatus status;
  // Both calls are needed: fstat gives the device, link count and inode, which FileStatus does not
  // carry, and StatDescriptor gives the creation time.
  if (::fstat(file->fd(), &raw) != 0 || !StatDescriptor(file->fd(), &status)) return FailWithErrno(errno);
  std::memset(info, 0, sizeof *info);
  info->dwFileAttributes = AttributesOf(status);
  info->ftCreationTime = FileTimeFromTimespec(status.creation);
  info->ftLastAccessTime = FileTimeFromTimespec(status.access);
  info->ftLastWriteTime = FileTimeFromTimespec(status.write);
  // The device number folded into 32 bits, as a volume serial number is.
  const uint64_t device = raw.st_dev;
  info->dwVolumeSerialNumber = static_cast<DWORD>(device ^ (device >> 32));
  const uint64_t size = S_ISREG(raw.st_mode) ? static_cast<uint64_t>(raw.st_size) : 0;
  info->nFileSizeHigh = static_cast<DWORD>(size >> 32);
  info->nFileSizeLow = static_cast<DWORD>(size);
  info->nNumberOfLinks = static_cast<DWORD>(raw.st_nlink);
  const uint64_t index = raw.st_ino;
  // The inode number goes out in two halves; it identifies a file only together with the volume
  // serial number, as inodes are unique just within one file system.
  info->nFileIndexHigh = static_cast<DWORD>(index >> 32);
  info->nFileIndexLow = static_cast<DWORD>(index);
  return TRUE;
}

BOOL SetBasicInformation(HANDLE handle, const FILE_BASIC_INFO& basic) {
  std::shared_ptr<FileObject> file = FindHandleOf<FileObject>(handle);
  if (!file) return Fail(ERROR_INVALID_HANDLE);
  if (!file->can_write()) return Fail(ERROR_ACCESS_DENIED);
  const int fd = file->fd();
  const timespec times[2] = {TimespecOf(basic.LastAccessTime), TimespecOf(basic.LastWriteTime)};
  // With both times omitted there is nothing to set, so the call is skipped. The creation and
  // change times in the structure are not read.
  if ((times[0].tv_nsec != UTIME_OMIT || times[1].tv_nsec != UTIME_OMIT) && ::futimens(fd, times) != 0) {
    return FailWithErrno(errno);
  }
  // Zero attributes mean "no change", not "clear them all", so neither read-only nor the temporary
  // state is touched.
  if (basic.FileAttributes == 0) return TRUE;
  struct stat status;
  if (::fstat(fd, &status) != 0) return FailWithErrno(errno);
  if (!S_ISREG(status.st_mode)) return TRUE;
  mode_t mode = status.st_mode & 07777;
  if (file->temporary() && (basic.FileAttributes & FILE_ATTRIBUTE_TEMPORARY) == 0) {
    // The private mode gives way to what an ordinary new file would get: with a mask of 022, 0666
    // becomes 0644. Dropping the flag makes later calls start from the file's current mode
    // instead.
    mode = static_cast<mode_t>(0666 & ~CreationMask());
    file->set_temporary(false);
  }
  // Read-only is applied after the temporary step, so one call can do both: 0600 becomes 0644 and
  // then 0444.
  mode = ReadOnlyMode(mode, (basic.FileAttributes & FILE_ATTRIBUTE_READONLY) != 0);
  if (mode != (status.st_mode & 07777) && ::fchmod(fd, mode) != 0) return FailWithErrno(errno);
  return TRUE;
}

}  // namespace
}  // namespace kvplatform

extern "C" {

DWORD WINAPI GetFileType(HANDLE handle) {
  return kvplatform::Win32Guard<DWORD>(FILE_TYPE_UNKNOWN, [&]() -> DWORD {
    std::shared_ptr<kvplatform::FileObject> file = kvplatform::FindHandleOf<kvplatform::FileObject>(handle);
    if (!file) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FILE_TYPE_UNKNOWN;
    }
    struct stat status;
    if (::fstat(file->fd(), &status) != 0) {
      kvplatform::FailWithErrno(errno);
      return FILE_TYPE_UNKNOWN;
    }
    // Clearing the last error keeps an older one from being taken for a failure of this call.
    SetLastError(ERROR_SUCCESS);
    if (S_ISREG(status.st_mode) || S_ISDIR(status.st_mode)) return FILE_TYPE_DISK;
    if (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode)) return FILE_TYPE_PIPE;
    return FILE_TYPE_CHAR;
  });
}

BOOL WINAPI GetFileInformationByHandle(HANDLE file, LPBY_HANDLE_FILE_INFORMATION info) {
  return kvplatform::Win32Guard<BOOL>(FALSE, [&] { return kvplatform::GetInformation(file, info); });
}

BOOL WINAPI SetFileInformationByHandle(HANDLE file, FILE_INFO_BY_HANDLE_CLASS info_class, LPVOID info, DWORD size) {
  return kvplatform::Win32Guard<BOOL>(FALSE, [&] {
    // The class and size are checked before the cast below, which reads a whole FILE_BASIC_INFO
    // from the caller's memory.
    if (info_class != FileBasicInfo || info == nullptr || size < sizeof(FILE_BASIC_INFO)) {
      return kvplatform::Fail(ERROR_INVALID_PARAMETER);
    }
    return kvplatform::SetBasicInformation(file, *static_cast<const FILE_BASIC_INFO*>(info));
  });
}

}  // extern "C"
