// LockFileEx and UnlockFileEx over open-file-description locks, which belong to the handle (not the
// process) as Windows locks do, so two handles of one process exclude each other too.
#include <fcntl.h>

#include <cerrno>
#include <memory>

#include "kvarchiv/platform/winbase.h"
#include "kvarchiv/platform/winfile.h"
#include "win32/errors.h"
#include "win32/file_object.h"
#include "win32/guard.h"

namespace kvplatform {
namespace {

BOOL SetLock(HANDLE handle, short type, bool wait, LPOVERLAPPED overlapped) {
  if (overlapped == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  std::shared_ptr<FileObject> file = FindHandleOf<FileObject>(handle);
  if (!file) return Fail(ERROR_INVALID_HANDLE);
  struct flock lock{};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;  // the whole file
  for (;;) {
    if (::fcntl(file->fd(), wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock) == 0) return TRUE;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EACCES) return Fail(ERROR_LOCK_VIOLATION);
    return FailWithErrno(errno);
  }
}

}  // namespace
}  // namespace kvplatform

extern "C" {

BOOL WINAPI LockFileEx(HANDLE file, DWORD flags, DWORD /*reserved*/, DWORD /*bytes_low*/, DWORD /*bytes_high*/,
                       LPOVERLAPPED overlapped) {
  return kvplatform::Win32Guard<BOOL>(FALSE, [&] {
    const short type = (flags & LOCKFILE_EXCLUSIVE_LOCK) != 0 ? F_WRLCK : F_RDLCK;
    return kvplatform::SetLock(file, type, (flags & LOCKFILE_FAIL_IMMEDIATELY) == 0, overlapped);
  });
}

BOOL WINAPI UnlockFileEx(HANDLE file, DWORD /*reserved*/, DWORD /*bytes_low*/, DWORD /*bytes_high*/,
                         LPOVERLAPPED overlapped) {
  return kvplatform::Win32Guard<BOOL>(FALSE, [&] { return kvplatform::SetLock(file, F_UNLCK, false, overlapped); });
}

}  // extern "C"
