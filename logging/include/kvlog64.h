// The logging library the system reports its numbered diagnostics to.
// Silent unless KVARCHIV_LOG names a file or "stderr"; never fails its caller; safe from any thread.
//
// Each call becomes one line, appended to the file (created with mode 0600) or written to stderr:
//   2025-01-02T03:04:05.678Z thread=4242 error module=8 message=43 "a line or block could not be read"
//   text="/data/a.kva" number=2 (0x00000002)
// (one line; wide texts appear as wide="..." in UTF-8). Argument texts are escaped (\" \\ \r \n \t,
// \xHH for other control bytes and invalid UTF-8, \u{HHHH} for C1 controls and Unicode line
// separators), so a text never breaks or forges a line; a null text shows as (null), unquoted.
#ifndef KVLOG64_H_
#define KVLOG64_H_

#include <wchar.h>

#if defined(_WIN32) && defined(KVLOG64_BUILDING)
#define KVLOG_API __declspec(dllexport)
#elif defined(_WIN32)
#define KVLOG_API __declspec(dllimport)
#else
#define KVLOG_API __attribute__((visibility("default")))
#endif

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
KVLOG_API void KVWriteLog(unsigned module, unsigned severity, unsigned message, const char* text, unsigned number);
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Which of the five forms a call used, and so which fields of its record carry arguments.
typedef enum KVLogArgs {
  KVLOG_ARGS_NONE = 0,         // (module, severity, message)
  KVLOG_ARGS_TEXT = 1,         // ... narrow text
  KVLOG_ARGS_NUMBER = 2,       // ... number
  KVLOG_ARGS_WIDE_TEXT = 3,    // ... wide text
  KVLOG_ARGS_TEXT_NUMBER = 4,  // ... narrow text, number
} KVLogArgs;

// One call as a sink sees it. The texts are the caller's pointers, exactly as passed (null
// included), and are valid only while the sink runs; fields the form does not use are null or 0.
typedef struct KVLogRecord {
  unsigned module;
  unsigned severity;
  unsigned message;
  KVLogArgs args;
  const char* text;         // KVLOG_ARGS_TEXT and KVLOG_ARGS_TEXT_NUMBER
  const wchar_t* wideText;  // KVLOG_ARGS_WIDE_TEXT
  unsigned number;          // KVLOG_ARGS_NUMBER and KVLOG_ARGS_TEXT_NUMBER
} KVLogRecord;

// Receives every call while installed, one call at a time (calls are serialised), on the
// calling thread. A log call made from inside the sink goes to the file only, not to the sink.
// The logger's lock is held meanwhile: a sink must not wait for another thread that logs.
typedef void (*KVLogSink)(const KVLogRecord* record, void* context);

// Installs sink with its context (null removes it) and returns the sink it replaces. Calls still go
// to the file as well when KVARCHIV_LOG names one. Once this returns, the replaced sink is not
// running on another thread and will not be called again.
KVLOG_API KVLogSink KVLogSetSink(KVLogSink sink, void* context);

// Returns the installed sink (null for none) and, when context is not null, stores its context there.
KVLOG_API KVLogSink KVLogGetSink(void** context);

// Reads KVARCHIV_LOG again (otherwise it is read once, at the first call) and reopens the output.
// Returns 1 when lines are now written somewhere, 0 when the logger is silent (variable unset or
// empty, or the file cannot be opened).
KVLOG_API int KVLogReopen(void);

// The logger's text for a message number; a generic text for a number it does not know. Never null.
KVLOG_API const char* KVLogMessageText(unsigned message);

#ifdef __cplusplus
}
#endif

#endif  // KVLOG64_H_
