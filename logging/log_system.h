// The two things a log line needs from the operating system: the time and the thread.
#ifndef KVLOG64_LOG_SYSTEM_H_
#define KVLOG64_LOG_SYSTEM_H_

namespace kvlog {

struct LogTime {
  int year, month, day, hour, minute, second, millisecond;  // UTC, month and day from 1
};

LogTime CurrentLogTime();
unsigned long CurrentLogThread();

}  // namespace kvlog

#endif  // KVLOG64_LOG_SYSTEM_H_
