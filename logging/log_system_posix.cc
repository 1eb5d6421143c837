/*
 * Reads the system clock as UTC and the kernel's id of the calling thread, for FormatLine.
 */
#include <time.h>
#include <unistd.h>

#include "log_system.h"

namespace kvlog {

LogTime CurrentLogTime() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm utc{};
  gmtime_r(&now.tv_sec, &utc);
  // tm counts years from 1900 and months from 0; 1,999,999 ns gives millisecond 1.
  return LogTime{utc.tm_year + 1900,
                 utc.tm_mon + 1,
                 utc.tm_mday,
                 utc.tm_hour,
                 utc.tm_min,
                 utc.tm_sec,
                 static_cast<int>(now.tv_nsec / 1000000)};
}

unsigned long CurrentLogThread() { return static_cast<unsigned long>(gettid()); }

}  // namespace kvlog
