#include "encode/stored_name.h"

#include <cstddef>

namespace kv {

bool IsRelativeStoredName(const char* name) {
  if (name == nullptr || name[0] == '\0') return false;
  // A drive-letter prefix ("C:" or "C:x") makes the name absolute or drive-relative.
  const char first = name[0];
  if (((first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z')) && name[1] == ':') return false;
  const char* start = name;
  for (const char* p = name;; ++p) {
    if (*p != '\0' && *p != '\\' && *p != '/') continue;
    const size_t count = static_cast<size_t>(p - start);
    if (count == 0) return false;
    if (start[0] == '.' && (count == 1 || (count == 2 && start[1] == '.'))) return false;
    if (*p == '\0') return true;
    start = p + 1;
  }
}

}  // namespace kv
