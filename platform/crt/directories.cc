// _mkdir and _rmdir.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "kvarchiv/platform/crt.h"
#include "kvarchiv/platform/winbase.h"
#include "win32/errors.h"
#include "win32/folders.h"

extern "C" {

int _mkdir(const char* name) {
  if (name == nullptr) return kvplatform::FailCrt(ERROR_INVALID_PARAMETER);
  const DWORD code = kvplatform::MakeFolder(name);
  return code == ERROR_SUCCESS ? 0 : kvplatform::FailCrt(code);
}

int _rmdir(const char* name) {
  if (name == nullptr) return kvplatform::FailCrt(ERROR_INVALID_PARAMETER);
  if (::rmdir(name) == 0) return 0;
  const int error = errno;
  // Windows gives ENOTEMPTY both for a folder that holds something and for a name that is no folder.
  struct stat status;
  const bool names_a_file = error == ENOTDIR && ::stat(name, &status) == 0;
  if (error == ENOTEMPTY || error == EEXIST || names_a_file) {
    errno = ENOTEMPTY;
    return -1;
  }
  return kvplatform::FailCrtForPath(error, name);
}

}  // extern "C"
