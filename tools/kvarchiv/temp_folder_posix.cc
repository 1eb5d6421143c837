/*
 * The base comes from the environment, and mkdtemp both picks the name and creates the folder.
 */
#include "temp_folder.h"

#include <stdlib.h>

#include <vector>

namespace kvtool {

std::string TemporaryBase() {
  const char* base = std::getenv("TMPDIR");
  return base != nullptr && base[0] != '\0' ? base : "/tmp";
}

bool MakeUniqueFolder(const std::string& prefix, std::string* made) {
  std::string pattern = prefix + "XXXXXX";
  // mkdtemp overwrites the six X's in place, so it needs a writable, terminated copy.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  // mkdtemp makes the folder with mode 0700.
  if (mkdtemp(buffer.data()) == nullptr) return false;
  *made = buffer.data();
  return true;
}

}  // namespace kvtool
