/*
 * Takes UTC time and thread id from Win32; SYSTEMTIME already counts months from 1.
 */
#include <windows.h>

#include "log_system.h"

namespace kvlog {

LogTime CurrentLogTime() {
  SYSTEMTIME utc{};
  GetSystemTime(&utc);
  return LogTime{utc.wYear, utc.wMonth, utc.wDay, utc.wHour, utc.wMinute, utc.wSecond, utc.wMilliseconds};
}

unsigned long CurrentLogThread() { return GetCurrentThreadId(); }

}  // namespace kvlog
