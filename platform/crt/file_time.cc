// _utime64. The Windows run-time library opens the file for writing to set its times, so a read-only
// file or a folder fails there with EACCES; the same holds here.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "kvarchiv/platform/crt.h"
#include "kvarchiv/platform/winbase.h"
#include "win32/errors.h"
#include "win32/file_status.h"

extern "C" {

int _utime64(const char* name, struct __utimbuf64* times) {
  if (name == nullptr) return kvplatform::FailCrt(ERROR_INVALID_PARAMETER);
  if (times != nullptr && (times->actime < 0 || times->modtime < 0))
    return kvplatform::FailCrt(ERROR_INVALID_PARAMETER);
  kvplatform::FileStatus status;
  if (!kvplatform::StatPath(name, &status)) return kvplatform::FailCrtForPath(errno, name);
  if (S_ISDIR(status.mode) || kvplatform::IsReadOnly(status.mode)) return kvplatform::FailCrt(ERROR_ACCESS_DENIED);
  timespec stamps[2];
  if (times == nullptr) {
    stamps[0] = stamps[1] = timespec{0, UTIME_NOW};
  } else {
    stamps[0] = timespec{static_cast<time_t>(times->actime), 0};
    stamps[1] = timespec{static_cast<time_t>(times->modtime), 0};
  }
  if (::utimensat(AT_FDCWD, name, stamps, 0) != 0) return kvplatform::FailCrtForPath(errno, name);
  return 0;
}

}  // extern "C"
