// Win32 and run-time library error values for failed POSIX calls.
#ifndef KVPLATFORM_WIN32_ERRORS_H_
#define KVPLATFORM_WIN32_ERRORS_H_

#include "kvarchiv/platform/wintypes.h"

namespace kvplatform {

// The Win32 code for a POSIX errno value.
DWORD Win32ErrorFromErrno(int error);

// The same for a call that failed on a path: a missing name is ERROR_FILE_NOT_FOUND when its folder
// exists and ERROR_PATH_NOT_FOUND when a folder on the way is missing, as Windows tells them apart.
DWORD Win32ErrorForPath(int error, const char* path);

// Sets the thread's last error from errno and returns FALSE, for the common failure exit.
BOOL FailWithErrno(int error);
BOOL FailForPath(int error, const char* path);
BOOL Fail(DWORD code);

// The errno value the Windows run-time library reports for a Win32 code.
int CrtErrnoFromWin32(DWORD code);

// Sets errno for a Win32 code, or for a failed call on a path, and returns -1, for the run-time
// library's failure exit.
int FailCrt(DWORD code);
int FailCrtForPath(int error, const char* path);

}  // namespace kvplatform

#endif  // KVPLATFORM_WIN32_ERRORS_H_
