// LockHold: holds a critical section for a scope (the decoder's lock, the certificate pool's).
#ifndef KVARCHIV_DECODE_LOCK_HOLD_H_
#define KVARCHIV_DECODE_LOCK_HOLD_H_

#include "base/win.h"

namespace kv {

class LockHold {
 public:
  explicit LockHold(CRITICAL_SECTION& lock) : lock_(lock) { EnterCriticalSection(&lock_); }
  ~LockHold() { LeaveCriticalSection(&lock_); }
  LockHold(const LockHold&) = delete;
  LockHold& operator=(const LockHold&) = delete;

 private:
  CRITICAL_SECTION& lock_;
};

}  // namespace kv

#endif  // KVARCHIV_DECODE_LOCK_HOLD_H_
