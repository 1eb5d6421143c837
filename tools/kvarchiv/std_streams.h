// "-" as an archive: standard input for list, verify and extract, standard output for pack.
#ifndef KVARCHIV_TOOL_STD_STREAMS_H_
#define KVARCHIV_TOOL_STD_STREAMS_H_

#include <string>

namespace kvtool {

// The name that means a standard stream.
inline bool IsStdStream(const std::string& archive) { return archive == "-"; }

// The path the decoders open for standard input, where it has one (/dev/stdin on Linux).
const char* StdinPath();
// False on Windows, where standard input has no path: it is copied into a private folder first.
bool StdinHasPath();

// Whether standard input is a regular file (then it can be read more than once) rather than a
// pipe, a terminal or a device.
bool StdinIsSeekable();

// Whether standard output is a terminal (an archive is never written to one).
bool StdoutIsTerminal();

// The identity of standard output when it is a regular file (so pack can leave it out of its
// inputs); false otherwise.
bool StdoutFileIdentity(unsigned long long* device, unsigned long long* inode);

// A private folder (mode 0700) under $TMPDIR or /tmp (on Windows the user's temporary folder), made by Create and
// removed with its contents when it goes.
class PrivateFolder {
 public:
  PrivateFolder() = default;
  // False with error() when the folder cannot be made.
  bool Create();
  ~PrivateFolder();
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;

  // Empty until the folder was made.
  const std::string& path() const { return path_; }
  const std::string& error() const { return error_; }

 private:
  std::string path_;
  std::string error_;
};

// Copies the file at path to standard output; false with *error (a closed pipe included).
bool CopyToStdout(const std::string& path, std::string* error);

// Copies the whole of standard input into a new file at path (mode 0600); false with *error.
bool CopyStdinTo(const std::string& path, std::string* error);

// Whether path, as the streaming decoder names a file it wrote, is a regular file below folder.
bool IsWrittenBelow(const std::string& path, const std::string& folder);

// The archive a decoding command reads: the named file, or for "-" standard input, either read
// in place (a redirected file, or a pipe read in one pass) or first copied into a private folder
// when the command needs to read it twice (spool).
class ArchiveInput {
 public:
  ArchiveInput(const std::string& name, bool spool);
  // False after reporting why standard input could not be copied.
  bool ok() const { return ok_; }
  // The path the library opens.
  const std::string& path() const { return path_; }
  // Whether the archive can be read only once, front to back.
  bool one_pass() const { return one_pass_; }

 private:
  PrivateFolder folder_;
  std::string path_;
  bool one_pass_ = false;
  bool ok_ = true;
};

}  // namespace kvtool

#endif  // KVARCHIV_TOOL_STD_STREAMS_H_
