/*
 * Escapes control bytes for display, so a tab becomes \x09.
 */
#include "display_name.h"

#include <cstdio>

namespace kvtool {

std::string DisplayName(const std::string& name) {
  std::string shown;
  shown.reserve(name.size());
  // Unsigned, so that UTF-8 bytes from 0x80 up never count as below 0x20.
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      shown += escaped;
    } else {
      shown += static_cast<char>(c);
    }
  }
  return shown;
}

}  // namespace kvtool
