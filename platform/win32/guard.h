// No exception leaves a function of the platform: each extern "C" body runs inside one of these.
#ifndef KVPLATFORM_WIN32_GUARD_H_
#define KVPLATFORM_WIN32_GUARD_H_

#include <cerrno>
#include <new>

#include "kvarchiv/platform/winbase.h"

namespace kvplatform {

// Runs a Win32 function's body; an escaping exception becomes the failure value with last error.
template <typename Result, typename Body>
Result Win32Guard(Result failure, Body&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  } catch (...) {
    SetLastError(ERROR_INTERNAL_ERROR);
  }
  return failure;
}

// The same for a run-time library function, which reports through errno.
template <typename Result, typename Body>
Result CrtGuard(Result failure, Body&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    errno = ENOMEM;
  } catch (...) {
    errno = EINVAL;
  }
  return failure;
}

}  // namespace kvplatform

#endif  // KVPLATFORM_WIN32_GUARD_H_
