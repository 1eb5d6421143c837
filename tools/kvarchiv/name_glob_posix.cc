/*
 * Glob matching by fnmatch without flags, so * also matches slashes.
 */
#include "name_glob.h"

#include <fnmatch.h>

namespace kvtool {

bool MatchesGlob(const std::string& pattern, const std::string& name) {
  return fnmatch(pattern.c_str(), name.c_str(), 0) == 0;
}

}  // namespace kvtool
