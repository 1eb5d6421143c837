// CloseHandle and WaitForSingleObject, shared by every kind of kernel object.
#include <memory>

#include "kvarchiv/platform/winbase.h"
#include "win32/errors.h"
#include "win32/guard.h"
#include "win32/handle_table.h"

using kvplatform::HandleObject;

extern "C" {

// Closes and waits on kernel objects through the shared handle table. Both calls ask for kKernel,
// so a search handle from FindFirstFileW is refused with ERROR_INVALID_HANDLE.
BOOL WINAPI CloseHandle(HANDLE handle) {
  return kvplatform::Win32Guard<BOOL>(FALSE, [&]() -> BOOL {
    std::shared_ptr<HandleObject> object = kvplatform::TakeHandle(handle, HandleObject::Kind::kKernel);
    if (!object) return kvplatform::Fail(ERROR_INVALID_HANDLE);
    return TRUE;
  });
}

DWORD WINAPI WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  return kvplatform::Win32Guard<DWORD>(WAIT_FAILED, [&]() -> DWORD {
    std::shared_ptr<HandleObject> object = kvplatform::FindHandle(handle, HandleObject::Kind::kKernel);
    if (!object) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    // The kind check above is what permits this cast. The table's lock is already released, so a
    // long wait does not block other handle calls.
    return static_cast<kvplatform::KernelObject&>(*object).Wait(milliseconds);
  });
}

}  // extern "C"
