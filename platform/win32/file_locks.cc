// LockFileEx and UnlockFileEx over open-file-description locks: like a Windows lock they belong to
// the handle (not to the process), conflict between two handles of one process, and go when the
// handle closes or the process ends.
#include <fcntl.h>

#include <cerrno>
#include <cstdint>
#include <memory>

#include "kvarchiv/platform/winbase.h"
#include "kvarchiv/platform/winfile.h"
#include "win32/errors.h"
#include "win32/file_object.h"
#include "win32/guard.h"

namespace kvplatform {
namespace {

BOOL SetLock(HANDLE handle, short type, bool wait, DWORD bytes_low, DWORD bytes_high, LPOVERLAPPED overlapped) {
  std::shared_ptr<FileObject> file = FindHandleOf<FileObject>(handle);
  if (!file) return Fail(ERROR_INVALID_HANDLE);
  if (overlapped == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  if (!file->can_read() && !file->can_write()) return Fail(ERROR_ACCESS_DENIED);
  // POSIX has no exclusive lock without write access, and a shared one would not exclude another.
  if (type == F_WRLCK && !file->can_write()) return Fail(ERROR_ACCESS_DENIED);
  const uint64_t start = (static_cast<uint64_t>(overlapped->OffsetHigh) << 32) | overlapped->Offset;
  const uint64_t length = (static_cast<uint64_t>(bytes_high) << 32) | bytes_low;
  if (length == 0 || start > INT64_MAX) return Fail(ERROR_INVALID_PARAMETER);
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(start);
  // A range that reaches past what an offset can say (0xFFFFFFFF'FFFFFFFF bytes: "all of it") runs
  // to the end of any file, as it does on Windows.
  lock.l_len = length > static_cast<uint64_t>(INT64_MAX) - start ? 0 : static_cast<off_t>(length);
  while (::fcntl(file->fd(), wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock) != 0) {
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EACCES) return Fail(ERROR_LOCK_VIOLATION);
    return FailWithErrno(errno);
  }
  return TRUE;
}

}  // namespace
}  // namespace kvplatform

extern "C" {

BOOL WINAPI LockFileEx(HANDLE file, DWORD flags, DWORD reserved, DWORD bytes_low, DWORD bytes_high,
                       LPOVERLAPPED overlapped) {
  return kvplatform::Win32Guard<BOOL>(FALSE, [&]() -> BOOL {
    if (reserved != 0) return kvplatform::Fail(ERROR_INVALID_PARAMETER);
    const short type = (flags & LOCKFILE_EXCLUSIVE_LOCK) != 0 ? F_WRLCK : F_RDLCK;
    return kvplatform::SetLock(file, type, (flags & LOCKFILE_FAIL_IMMEDIATELY) == 0, bytes_low, bytes_high, overlapped);
  });
}

BOOL WINAPI UnlockFileEx(HANDLE file, DWORD reserved, DWORD bytes_low, DWORD bytes_high, LPOVERLAPPED overlapped) {
  return kvplatform::Win32Guard<BOOL>(FALSE, [&]() -> BOOL {
    if (reserved != 0) return kvplatform::Fail(ERROR_INVALID_PARAMETER);
    return kvplatform::SetLock(file, F_UNLCK, false, bytes_low, bytes_high, overlapped);
  });
}

}  // extern "C"
