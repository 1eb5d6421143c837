#include "base/owner_lock.h"

namespace kv {
namespace {

// One byte at the start is enough. Files written while locked are written through the locking
// handle itself, which its own lock never stops.
constexpr DWORD kLockOffset = 0;
constexpr DWORD kLockBytes = 1;

}  // namespace

int TakeOwnerLock(HANDLE file) {
  OVERLAPPED at{};
  at.Offset = kLockOffset;
  return LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, kLockBytes, 0, &at) ? 1 : 0;
}

}  // namespace kv
