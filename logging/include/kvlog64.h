// The logging library the system reports its numbered diagnostics to.
// Silent unless KVARCHIV_LOG names a file or "stderr"; never fails its caller; safe from any thread.
#ifndef KVLOG64_H_
#define KVLOG64_H_

#include <wchar.h>

#define KVLOG_API __attribute__((visibility("default")))

// Severities in use.
enum {
  KVLOG_ERROR = 1,
  KVLOG_WARNING = 2,
  KVLOG_INFO = 3,
};

// The module number every call of the archive library passes.
enum { KVLOG_MODULE_ARCHIVE = 8 };

#ifdef __cplusplus
// The five forms of a log call: no argument, a narrow text, a number, a wide text,
// or a narrow text with a number. Null texts are accepted and logged as "(null)".
KVLOG_API void KVWriteLog(unsigned module, unsigned severity, unsigned message);
KVLOG_API void KVWriteLog(unsigned module, unsigned severity, unsigned message, const char* text);
KVLOG_API void KVWriteLog(unsigned module, unsigned severity, unsigned message, unsigned number);
KVLOG_API void KVWriteLog(unsigned module, unsigned severity, unsigned message, const wchar_t* text);
KVLOG_API void KVWriteLog(unsigned module, unsigned severity, unsigned message, const char* text,
                          unsigned number);
#endif

#endif  // KVLOG64_H_
