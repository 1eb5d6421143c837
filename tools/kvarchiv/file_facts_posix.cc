/*
 * Answers what a path or standard stream is by way of the stat family. Examine chooses between
 * stat and lstat, the stream checks use fstat, and FactsOf converts the result where facts are
 * handed back.
 */
#include "file_facts.h"

#include <sys/stat.h>
#include <unistd.h>

namespace kvtool {
namespace {

FileFacts FactsOf(const struct stat& info) {
  FileFacts facts;
  // stat reports a link's target, so Examine yields kLink only when it used lstat.
  facts.kind = S_ISLNK(info.st_mode)   ? FileKind::kLink
               : S_ISDIR(info.st_mode) ? FileKind::kFolder
               : S_ISREG(info.st_mode) ? FileKind::kRegular
                                       : FileKind::kOther;
  facts.device = static_cast<unsigned long long>(info.st_dev);
  facts.inode = static_cast<unsigned long long>(info.st_ino);
  return facts;
}

}  // namespace

bool Examine(const std::string& path, bool follow_links, FileFacts* facts) {
  struct stat info;
  if ((follow_links ? stat(path.c_str(), &info) : lstat(path.c_str(), &info)) != 0) return false;
  *facts = FactsOf(info);
  return true;
}

bool IsFolder(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool StdinIsRegularFile() {
  struct stat info;
  return fstat(STDIN_FILENO, &info) == 0 && S_ISREG(info.st_mode);
}

bool StdoutRegularFile(FileFacts* facts) {
  struct stat info;
  // A pipe or terminal leaves *facts as it was.
  if (fstat(STDOUT_FILENO, &info) != 0 || !S_ISREG(info.st_mode)) return false;
  *facts = FactsOf(info);
  return true;
}

}  // namespace kvtool
