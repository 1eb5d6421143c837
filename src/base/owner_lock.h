// OwnerLock: how a file tells a live owner from a dead one. The owner holds an exclusive lock on
// one byte through the handle it keeps open; the system drops the lock when that handle closes or
// the process ends, so whoever can take the lock knows that no owner is left.
#ifndef KVARCHIV_BASE_OWNER_LOCK_H_
#define KVARCHIV_BASE_OWNER_LOCK_H_

#include "base/win.h"

namespace kv {

// Takes the owner's lock on file without waiting. 1 when this handle now holds it; 0 with the
// platform's last error (ERROR_LOCK_VIOLATION while another handle holds it). The handle needs
// write access.
int TakeOwnerLock(HANDLE file);

}  // namespace kv

#endif  // KVARCHIV_BASE_OWNER_LOCK_H_
