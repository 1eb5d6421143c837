/*
 * Implements the descriptor calls with their POSIX counterparts and names descriptors as paths
 * under /dev, so that code which opens files by path can read them too.
 */
#include "file_descriptors.h"
#include "std_streams.h"

#include <fcntl.h>
#include <unistd.h>

namespace kvtool {

int OpenForReading(const std::string& path) { return open(path.c_str(), O_RDONLY | O_CLOEXEC); }

int CreatePrivateFile(const std::string& path) {
  // O_EXCL makes open fail with EEXIST when the name is taken, so no existing content is
  // overwritten.
  return open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
}

long ReadSome(int fd, void* buffer, size_t size) { return static_cast<long>(read(fd, buffer, size)); }

long WriteSome(int fd, const void* bytes, size_t size) { return static_cast<long>(write(fd, bytes, size)); }

int CloseFile(int fd) { return close(fd); }

int StdinDescriptor() { return STDIN_FILENO; }

int StdoutDescriptor() { return STDOUT_FILENO; }

std::optional<std::string> DescriptorPath(unsigned long fd, std::string* error) {
  // F_GETFD reads only the descriptor's flags, so this probe consumes no input.
  if (fcntl(static_cast<int>(fd), F_GETFD) < 0) {
    *error = "not an open file descriptor";
    return std::nullopt;
  }
  // The descriptor's own file, pipe or terminal, read as a passphrase file is: its first line.
  return "/dev/fd/" + std::to_string(fd);
}

const char* StdinPath() { return "/dev/stdin"; }

// Being true, it keeps RunExtract from making a private copy here.
bool StdinHasPath() { return true; }

}  // namespace kvtool
