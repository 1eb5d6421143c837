// _stat64i32 and _stat64: the file status as the Windows run-time library reports it.
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "kvarchiv/platform/crt.h"
#include "kvarchiv/platform/winbase.h"
#include "win32/errors.h"
#include "win32/file_status.h"

namespace {

// Windows knows only read, write and execute for everyone alike: the owner's bits, copied to the
// group and other positions.
unsigned short WindowsMode(mode_t mode) {
  unsigned bits;
  if (S_ISDIR(mode)) {
    bits = _S_IFDIR | _S_IREAD | _S_IWRITE | _S_IEXEC;
  } else {
    bits = S_ISREG(mode) ? _S_IFREG : S_ISFIFO(mode) ? _S_IFIFO : _S_IFCHR;
    bits |= _S_IREAD;
    if (!kvplatform::IsReadOnly(mode)) bits |= _S_IWRITE;
    if ((mode & S_IXUSR) != 0) bits |= _S_IEXEC;
  }
  const unsigned owner = bits & 0700;
  return static_cast<unsigned short>(bits | owner >> 3 | owner >> 6);
}

// Fills the fields both status records share; the size is the caller's.
template <typename Status>
void FillStatus(const kvplatform::FileStatus& found, Status* status) {
  std::memset(status, 0, sizeof(*status));
  status->st_mode = WindowsMode(found.mode);
  status->st_nlink = 1;
  status->st_atime = found.access.tv_sec;
  status->st_mtime = found.write.tv_sec;
  status->st_ctime = found.creation.tv_sec;
}

}  // namespace

extern "C" {

int _stat64i32(const char* name, struct _stat64i32* status) {
  if (name == nullptr || status == nullptr) return kvplatform::FailCrt(ERROR_INVALID_PARAMETER);
  kvplatform::FileStatus found;
  if (!kvplatform::StatPath(name, &found)) return kvplatform::FailCrtForPath(errno, name);
  const uint64_t size = S_ISDIR(found.mode) ? 0 : found.size;
  if (size > INT32_MAX) {
    errno = EOVERFLOW;
    return -1;
  }
  FillStatus(found, status);
  status->st_size = static_cast<int32_t>(size);
  return 0;
}

int _stat64(const char* name, struct _stat64* status) {
  if (name == nullptr || status == nullptr) return kvplatform::FailCrt(ERROR_INVALID_PARAMETER);
  kvplatform::FileStatus found;
  if (!kvplatform::StatPath(name, &found)) return kvplatform::FailCrtForPath(errno, name);
  FillStatus(found, status);
  status->st_size = S_ISDIR(found.mode) ? 0 : static_cast<int64_t>(found.size);
  return 0;
}

}  // extern "C"
