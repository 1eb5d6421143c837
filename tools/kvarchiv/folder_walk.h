// What pack takes from its command line: files as named, and folders walked into the files below
// them, each with the name it is stored under.
#ifndef KVARCHIV_TOOL_FOLDER_WALK_H_
#define KVARCHIV_TOOL_FOLDER_WALK_H_

#include <string>
#include <vector>

namespace kvtool {

struct PackInput {
  std::string path;    // where the file is read from
  std::string stored;  // the name it is stored under, folders separated by '/'
  bool named = false;  // named on the command line: stored under its base name, as always
};

struct WalkOptions {
  std::vector<std::string> excludes;  // fnmatch patterns against the base name or the stored name
  // A file that must not be packed (the archive being written to standard output); 0: none.
  unsigned long long skip_device = 0;
  unsigned long long skip_inode = 0;
  bool skip_identity = false;
};

// Expands the paths: a file stays as it is (a link named on the command line is followed), a
// folder gives its regular files in name order, recursively, stored under their path relative to
// the folder's parent; links below a folder are not followed, and they and other non-regular
// files are reported as skipped (unless quiet). A path that is no folder (a missing one included)
// is left to the encoder to check. False after reporting a folder that cannot be read.
bool CollectPackInputs(const std::vector<std::string>& paths, const WalkOptions& options,
                       std::vector<PackInput>* inputs);

}  // namespace kvtool

#endif  // KVARCHIV_TOOL_FOLDER_WALK_H_
