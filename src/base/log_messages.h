// Message numbers that every subsystem logs, and the usual way to report a failure: log the message
// as an error of the archive module and leave the code as the thread's last error.
#ifndef KVARCHIV_BASE_LOG_MESSAGES_H_
#define KVARCHIV_BASE_LOG_MESSAGES_H_

#include "base/win.h"

namespace kv {

// A line or block could not be read.
constexpr unsigned kMsgReadFailed = 43;
// An ASN.1 record did not decode.
constexpr unsigned kMsgAsn1Decode = 47;
// Memory is exhausted.
constexpr unsigned kMsgNoMemory = 55;
// An ASN.1 record could not be encoded.
constexpr unsigned kMsgAsn1Encode = 73;

// Logs message with error severity, sets code as the last error and returns 0.
inline int LogFailure(unsigned message, DWORD code) {
  KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, message);
  SetLastError(code);
  return 0;
}

}  // namespace kv

#endif  // KVARCHIV_BASE_LOG_MESSAGES_H_
