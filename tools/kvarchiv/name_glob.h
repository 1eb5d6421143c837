// --exclude's patterns: shell globs against a name.
#ifndef KVARCHIV_TOOL_NAME_GLOB_H_
#define KVARCHIV_TOOL_NAME_GLOB_H_

#include <string>

namespace kvtool {

// fnmatch(3) on Linux; on Windows the shell's own matching (* and ?, case ignored, as names are).
bool MatchesGlob(const std::string& pattern, const std::string& name);

}  // namespace kvtool

#endif  // KVARCHIV_TOOL_NAME_GLOB_H_
