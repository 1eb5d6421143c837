// The names of the message numbers, and the usual way to report a failure: log the message
// as an error of the archive module and leave the code as the thread's last error.
#ifndef KVARCHIV_BASE_LOG_MESSAGES_H_
#define KVARCHIV_BASE_LOG_MESSAGES_H_

#include "base/win.h"
#include "kvlog64_messages.h"

namespace kv {

// The name of every message number, from the one list the logger's texts come from as well
// (kMsgNoMemory is 55, memory exhausted, and so on).
enum LogMessage : unsigned {
#define KV_LOG_MESSAGE_NAME(name, number, text) kMsg##name = number,
  KVLOG_MESSAGES(KV_LOG_MESSAGE_NAME)
#undef KV_LOG_MESSAGE_NAME
};

// Logs message with error severity, sets code as the last error and returns 0.
inline int LogFailure(unsigned message, DWORD code) {
  KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, message);
  SetLastError(code);
  return 0;
}

}  // namespace kv

#endif  // KVARCHIV_BASE_LOG_MESSAGES_H_
