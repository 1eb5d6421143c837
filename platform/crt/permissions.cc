// _chmod and _access_s with their Windows meanings: the only permission a file has is read-only or not.
#include <cerrno>

#include "kvarchiv/platform/crt.h"
#include "kvarchiv/platform/winbase.h"
#include "win32/errors.h"
#include "win32/file_status.h"

namespace {

constexpr int kExists = 0;
constexpr int kWrite = 2;
constexpr int kRead = 4;

}  // namespace

extern "C" {

int _chmod(const char* name, int mode) {
  if (name == nullptr) return kvplatform::FailCrt(ERROR_INVALID_PARAMETER);
  if (!kvplatform::SetReadOnly(name, (mode & _S_IWRITE) == 0)) return kvplatform::FailCrtForPath(errno, name);
  return 0;
}

errno_t _access_s(const char* name, int mode) {
  if (name == nullptr || (mode & ~(kExists | kWrite | kRead)) != 0) return errno = EINVAL;
  kvplatform::FileStatus status;
  if (!kvplatform::StatPath(name, &status)) {
    kvplatform::FailCrtForPath(errno, name);
    return errno;
  }
  if ((mode & kWrite) != 0 && kvplatform::IsReadOnly(status.mode)) return errno = EACCES;
  return 0;  // everything that exists can be read
}

}  // extern "C"
