// Files by descriptor, for what the tool reads and writes byte by byte itself: passphrase files,
// the terminal and the archive on standard input or output. Paths are UTF-8; a call that fails
// leaves errno.
#ifndef KVARCHIV_TOOL_FILE_DESCRIPTORS_H_
#define KVARCHIV_TOOL_FILE_DESCRIPTORS_H_

#include <cstddef>
#include <optional>
#include <string>

namespace kvtool {

// An existing file opened for reading, not inherited by child processes; -1 on failure.
int OpenForReading(const std::string& path);
// A new file (never an existing one, nor through a link) that only the user can read; -1 on failure.
int CreatePrivateFile(const std::string& path);
// One read: the bytes read, 0 at the end, below 0 on failure (errno EINTR for a signal).
long ReadSome(int fd, void* buffer, size_t size);
// One write: the bytes written, below 0 on failure.
long WriteSome(int fd, const void* bytes, size_t size);
// 0, or -1 when closing reported a failure of an earlier write.
int CloseFile(int fd);
// Standard input and output, as descriptors that pass bytes unchanged.
int StdinDescriptor();
int StdoutDescriptor();

// The path a descriptor given on the command line is read through (the passphrase's first line);
// none, with *error, when it is not open or cannot be named.
std::optional<std::string> DescriptorPath(unsigned long fd, std::string* error);

}  // namespace kvtool

#endif  // KVARCHIV_TOOL_FILE_DESCRIPTORS_H_
