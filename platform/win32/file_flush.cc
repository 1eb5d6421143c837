// FlushFileBuffers: what the system holds for a file, written to the disk.
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "kvarchiv/platform/winbase.h"
#include "kvarchiv/platform/winfile.h"
#include "win32/errors.h"
#include "win32/file_object.h"
#include "win32/guard.h"

using kvplatform::FileObject;

extern "C" {

// Runs fsync on the descriptor behind a file handle, starting again when a signal interrupts it; a
// handle without write access gets ERROR_ACCESS_DENIED, and any other fsync error becomes the
// thread's last error.
BOOL WINAPI FlushFileBuffers(HANDLE handle) {
  return kvplatform::Win32Guard<BOOL>(FALSE, [&]() -> BOOL {
    std::shared_ptr<FileObject> file = kvplatform::FindHandleOf<FileObject>(handle);
    if (!file) return kvplatform::Fail(ERROR_INVALID_HANDLE);
    if (!file->can_write()) return kvplatform::Fail(ERROR_ACCESS_DENIED);
    while (::fsync(file->fd()) != 0) {
      if (errno != EINTR) return kvplatform::FailWithErrno(errno);
    }
    return TRUE;
  });
}

}  // extern "C"
