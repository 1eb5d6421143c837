// The lock of the store's folder that every change of the store is made under: an exclusive
// flock of <store>/.lock, so that processes change the store one at a time. Within a process it
// nests (a change made of several steps holds it across them).
#ifndef KVPLATFORM_CERTSTORE_STORE_LOCK_H_
#define KVPLATFORM_CERTSTORE_STORE_LOCK_H_

#include "kvarchiv/platform/wintypes.h"

namespace kvplatform::certstore {

// Waits for the lock (creating the store's folder if needed). 0 or a Win32 error.
DWORD LockStoreFolder();
// Gives up one hold; the last one releases the lock. ERROR_NOT_LOCKED (158) when this thread holds none.
DWORD UnlockStoreFolder();

// Holds the lock for a scope; error() tells whether it was taken.
class StoreFolderLock {
 public:
  StoreFolderLock() : error_(LockStoreFolder()) {}
  ~StoreFolderLock() {
    if (error_ == 0) UnlockStoreFolder();
  }
  StoreFolderLock(const StoreFolderLock&) = delete;
  StoreFolderLock& operator=(const StoreFolderLock&) = delete;
  DWORD error() const { return error_; }

 private:
  DWORD error_;
};

}  // namespace kvplatform::certstore

#endif  // KVPLATFORM_CERTSTORE_STORE_LOCK_H_
