/*
 * Glob matching by the shell's PathMatchSpecW, which takes the name before the pattern, both
 * widened from UTF-8.
 */
#include "name_glob.h"

#include "kvarchiv/platform.h"
#include "utf8_path.h"

#include <shlwapi.h>

namespace kvtool {

bool MatchesGlob(const std::string& pattern, const std::string& name) {
  return PathMatchSpecW(Utf8ToWide(name).c_str(), Utf8ToWide(pattern).c_str()) != FALSE;
}

}  // namespace kvtool
