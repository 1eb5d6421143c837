// The W-functions take wide paths; the file system takes UTF-8.
#ifndef KVPLATFORM_WIN32_WIDE_PATH_H_
#define KVPLATFORM_WIN32_WIDE_PATH_H_

#include <string>

#include "kvarchiv/platform/winbase.h"
#include "win32/guard.h"

namespace kvplatform {

// Converts a wide path to UTF-8. false with last error ERROR_INVALID_PARAMETER for null, or
// ERROR_INVALID_NAME for a value that UTF-8 cannot carry.
bool NarrowPath(LPCWSTR wide, std::string* path);

// Runs the body of an A-function on its path inside the exception guard; a null path fails with
// ERROR_INVALID_PARAMETER.
template <typename Result, typename Body>
Result CallWithPath(LPCSTR name, Result failure, Body&& body) {
  return Win32Guard<Result>(failure, [&]() -> Result {
    if (name == nullptr) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return failure;
    }
    return body(name);
  });
}

// The same for a W-function: the body receives the UTF-8 form of the path.
template <typename Result, typename Body>
Result CallWithPath(LPCWSTR name, Result failure, Body&& body) {
  return Win32Guard<Result>(failure, [&]() -> Result {
    std::string path;
    if (!NarrowPath(name, &path)) return failure;
    return body(path.c_str());
  });
}

// Copies text with the Windows size protocol of the path functions: the length without the
// terminator when it fits in size characters with its terminator, else the size needed with it.
template <typename Char>
DWORD CopyOut(const std::basic_string<Char>& text, DWORD size, Char* buffer) {
  if (text.size() + 1 > size || buffer == nullptr) return static_cast<DWORD>(text.size() + 1);
  text.copy(buffer, text.size());
  buffer[text.size()] = Char(0);
  return static_cast<DWORD>(text.size());
}

}  // namespace kvplatform

#endif  // KVPLATFORM_WIN32_WIDE_PATH_H_
