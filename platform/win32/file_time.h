// FILETIME values (100 ns since 1601-01-01 UTC) from POSIX times.
#ifndef KVPLATFORM_WIN32_FILE_TIME_H_
#define KVPLATFORM_WIN32_FILE_TIME_H_

#include <time.h>

#include "kvarchiv/platform/wintypes.h"

namespace kvplatform {

// 100 ns intervals from 1601-01-01 to 1970-01-01.
constexpr int64_t kUnixEpochAsFileTime = 116444736000000000LL;

// A POSIX time as a FILETIME; times before 1601 become 0.
FILETIME FileTimeFromTimespec(const timespec& time);

}  // namespace kvplatform

#endif  // KVPLATFORM_WIN32_FILE_TIME_H_
