#include "folder_walk.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "display_name.h"
#include "file_facts.h"
#include "name_glob.h"
#include "output_mode.h"
#include "report.h"

namespace kvtool {
namespace {

namespace fs = std::filesystem;

bool Excluded(const WalkOptions& options, const std::string& base, const std::string& stored) {
  for (const std::string& pattern : options.excludes) {
    if (MatchesGlob(pattern, base) || MatchesGlob(pattern, stored)) {
      return true;
    }
  }
  return false;
}

bool IsSkippedIdentity(const WalkOptions& options, const FileFacts& info) {
  return options.skip_identity && info.device == options.skip_device && info.inode == options.skip_inode;
}

void NoteSkipped(const std::string& path, const char* why) {
  if (!Quiet()) PrintError(DisplayName(path), std::string(why) + ", skipped");
}

// Adds the regular files below folder (stored under prefix), in name order; false after a report.
bool Walk(const fs::path& folder, const std::string& prefix, const WalkOptions& options,
          std::vector<PackInput>* inputs) {
  std::error_code error;
  std::vector<fs::path> children;
  fs::directory_iterator it(folder, error);
  for (; !error && it != fs::directory_iterator(); it.increment(error)) children.push_back(it->path());
  if (error) {
    PrintError(DisplayName(folder.string()), "the folder cannot be read: " + error.message());
    return false;
  }
  std::sort(children.begin(), children.end());
  for (const fs::path& child : children) {
    const std::string base = child.filename().string();
    const std::string stored = prefix + base;
    if (Excluded(options, base, stored)) continue;
    FileFacts info;
    if (!Examine(child.string(), false, &info)) {
      PrintError(DisplayName(child.string()), std::string("cannot be read: ") + std::strerror(errno));
      return false;
    }
    if (info.kind == FileKind::kLink) {
      NoteSkipped(child.string(), "symbolic link, not followed");
    } else if (info.kind == FileKind::kFolder) {
      if (!Walk(child, stored + "/", options, inputs)) return false;
    } else if (info.kind != FileKind::kRegular) {
      NoteSkipped(child.string(), "not a regular file");
    } else if (IsSkippedIdentity(options, info)) {
      NoteSkipped(child.string(), "is the archive being written");
    } else if (base.find('\\') != std::string::npos) {
      // Readers split stored names at backslashes too: the file would come back elsewhere.
      NoteSkipped(child.string(), "name holds a backslash, which archives read as a folder separator");
    } else {
      inputs->push_back({child.string(), stored, false});
    }
  }
  return true;
}

}  // namespace

bool CollectPackInputs(const std::vector<std::string>& paths, const WalkOptions& options,
                       std::vector<PackInput>* inputs) {
  for (const std::string& path : paths) {
    FileFacts info;
    const bool exists = Examine(path, true, &info);
    // What is not a folder goes to the encoder, which refuses a missing or special file with its
    // own code.
    if (!exists || info.kind != FileKind::kFolder) {
      const std::string base = fs::path(path).filename().string();
      if (Excluded(options, base, base)) continue;
      if (exists && IsSkippedIdentity(options, info)) {
        NoteSkipped(path, "is the archive being written");
        continue;
      }
      inputs->push_back({path, base, true});
      continue;
    }
    // Stored under the path relative to the folder's parent: "docs/" gives "docs/...".
    std::error_code error;
    fs::path whole = fs::absolute(path, error).lexically_normal();
    if (whole.has_filename() == false) whole = whole.parent_path();
    std::string name = whole.filename().string();
    // The root folder has no name of its own: its files are stored relative to it.
    std::string prefix = name.empty() || name == "/" ? std::string() : name + "/";
    if (!prefix.empty() && Excluded(options, name, name)) continue;
    if (!Walk(fs::path(path), prefix, options, inputs)) return false;
  }
  return true;
}

}  // namespace kvtool
