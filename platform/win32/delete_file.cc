// DeleteFileA/W. Read-only files and folders are refused here, so the rule also holds for root.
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

BOOL DeletePath(const char* path) {
  struct stat status;
  if (::lstat(path, &status) != 0) return FailForPath(errno, path);
  if (S_ISDIR(status.st_mode) || IsReadOnly(status.st_mode)) return Fail(ERROR_ACCESS_DENIED);
  if (::unlink(path) != 0) return FailForPath(errno, path);
  return TRUE;
}

}  // namespace
}  // namespace kvplatform

extern "C" {

BOOL WINAPI DeleteFileA(LPCSTR name) { return kvplatform::CallWithPath(name, FALSE, kvplatform::DeletePath); }

BOOL WINAPI DeleteFileW(LPCWSTR name) { return kvplatform::CallWithPath(name, FALSE, kvplatform::DeletePath); }

}  // extern "C"
