// What a path or a standard stream is, as the folder walk and the commands ask: its kind, and
// the identity (device and file number) that tells the archive being written from the inputs.
#ifndef KVARCHIV_TOOL_FILE_FACTS_H_
#define KVARCHIV_TOOL_FILE_FACTS_H_

#include <string>

namespace kvtool {

enum class FileKind { kRegular, kFolder, kLink, kOther };

struct FileFacts {
  FileKind kind = FileKind::kOther;
  unsigned long long device = 0;
  unsigned long long inode = 0;
};

// The facts of path, of a symbolic link itself unless follow_links; false (errno set) when it
// cannot be examined, a missing path included.
bool Examine(const std::string& path, bool follow_links, FileFacts* facts);

// Whether path is a folder (links followed).
bool IsFolder(const std::string& path);

// Whether standard input is a regular file (then it can be read more than once).
bool StdinIsRegularFile();

// The facts of standard output when it is a regular file; false otherwise.
bool StdoutRegularFile(FileFacts* facts);

}  // namespace kvtool

#endif  // KVARCHIV_TOOL_FILE_FACTS_H_
