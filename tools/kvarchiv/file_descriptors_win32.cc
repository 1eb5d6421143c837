/*
 * Wraps the C runtime's low-level descriptor calls for Windows. Paths arrive as UTF-8 and are
 * widened before opening, and files and standard streams are put in binary mode, so no newline
 * translation alters the bytes. Descriptor paths do not exist here: DescriptorPath gives an error
 * text, and standard input reports no path.
 */
#include "file_descriptors.h"
#include "std_streams.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>

#include "utf8_path.h"

namespace kvtool {

int OpenForReading(const std::string& path) {
  return _wopen(Utf8ToWide(path).c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}

int CreatePrivateFile(const std::string& path) {
  // The file inherits the ACL of its folder, which for the private folders used is the user's own.
  return _wopen(Utf8ToWide(path).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                _S_IREAD | _S_IWRITE);
}

// _read returns an int, so larger requests are cut to INT_MAX; the caller goes by the returned
// count.
long ReadSome(int fd, void* buffer, size_t size) {
  return _read(fd, buffer, static_cast<unsigned>(size > INT_MAX ? INT_MAX : size));
}

long WriteSome(int fd, const void* bytes, size_t size) {
  return _write(fd, bytes, static_cast<unsigned>(size > INT_MAX ? INT_MAX : size));
}

int CloseFile(int fd) { return _close(fd); }

int StdinDescriptor() {
  _setmode(0, _O_BINARY);
  return 0;
}

int StdoutDescriptor() {
  _setmode(1, _O_BINARY);
  return 1;
}

std::optional<std::string> DescriptorPath(unsigned long, std::string* error) {
  *error = "not available on Windows (use --passphrase-file)";
  return std::nullopt;
}

const char* StdinPath() { return ""; }

bool StdinHasPath() { return false; }

}  // namespace kvtool
