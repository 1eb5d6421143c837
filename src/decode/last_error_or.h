// The thread's last error after a failed platform call, or a fallback when the call left none: a
// failure must never read as the success code 0.
#ifndef KVARCHIV_DECODE_LAST_ERROR_OR_H_
#define KVARCHIV_DECODE_LAST_ERROR_OR_H_

#include "base/win.h"

namespace kv {

inline DWORD LastErrorOr(DWORD fallback) {
  const DWORD error = GetLastError();
  return error != 0 ? error : fallback;
}

}  // namespace kv

#endif  // KVARCHIV_DECODE_LAST_ERROR_OR_H_
