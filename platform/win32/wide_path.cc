// Wide paths to UTF-8.
#include "win32/wide_path.h"

#include <cwchar>

#include "kvarchiv/platform/winbase.h"
#include "win32/utf8.h"

namespace kvplatform {

// Turns a null-terminated wide path into UTF-8 through ToUtf8, giving each of its two failures a
// last error of its own.
bool NarrowPath(LPCWSTR wide, std::string* path) {
  if (wide == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  if (!ToUtf8(std::wstring_view(wide, std::wcslen(wide)), path)) {
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  return true;
}

}  // namespace kvplatform
