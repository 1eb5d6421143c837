#include "std_streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "report.h"

namespace kvtool {
namespace {

constexpr size_t kCopyBlock = 1 << 16;

// Writes all of bytes to fd, retrying interrupted and partial writes.
bool WriteAll(int fd, const char* bytes, size_t length) {
  while (length > 0) {
    ssize_t n = write(fd, bytes, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

// Copies from in to out until the end of in; false with *error.
bool Copy(int in, int out, std::string* error) {
  std::vector<char> buffer(kCopyBlock);
  for (;;) {
    ssize_t n = read(in, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = std::string("reading failed: ") + std::strerror(errno);
      return false;
    }
    if (n == 0) return true;
    if (!WriteAll(out, buffer.data(), static_cast<size_t>(n))) {
      *error = std::string("writing failed: ") + std::strerror(errno);
      return false;
    }
  }
}

}  // namespace

bool StdinIsSeekable() {
  struct stat info;
  return fstat(STDIN_FILENO, &info) == 0 && S_ISREG(info.st_mode);
}

bool StdoutIsTerminal() { return isatty(STDOUT_FILENO) != 0; }

bool StdoutFileIdentity(unsigned long long* device, unsigned long long* inode) {
  struct stat info;
  if (fstat(STDOUT_FILENO, &info) != 0 || !S_ISREG(info.st_mode)) return false;
  *device = static_cast<unsigned long long>(info.st_dev);
  *inode = static_cast<unsigned long long>(info.st_ino);
  return true;
}

bool PrivateFolder::Create() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/kvarchiv-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  // mkdtemp makes the folder with mode 0700.
  if (mkdtemp(buffer.data()) == nullptr) {
    error_ = "no private folder can be made: " + pattern + ": " + std::strerror(errno);
    return false;
  }
  path_ = buffer.data();
  return true;
}

PrivateFolder::~PrivateFolder() {
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

bool CopyToStdout(const std::string& path, std::string* error) {
  int in = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    *error = std::string("the archive cannot be opened: ") + std::strerror(errno);
    return false;
  }
  bool ok = Copy(in, STDOUT_FILENO, error);
  close(in);
  return ok;
}

bool CopyStdinTo(const std::string& path, std::string* error) {
  int out = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (out < 0) {
    *error = std::string("the copy of standard input cannot be made: ") + std::strerror(errno);
    return false;
  }
  bool ok = Copy(STDIN_FILENO, out, error);
  if (close(out) != 0 && ok) {
    *error = std::string("writing failed: ") + std::strerror(errno);
    ok = false;
  }
  return ok;
}

bool IsWrittenBelow(const std::string& path, const std::string& folder) {
  const std::string prefix = !folder.empty() && folder.back() == '/' ? folder : folder + "/";
  struct stat info;
  return path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0 &&
         lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

ArchiveInput::ArchiveInput(const std::string& name, bool spool) : path_(name) {
  if (!IsStdStream(name)) return;
  path_ = StdinPath();
  if (StdinIsSeekable()) return;
  if (!spool) {
    one_pass_ = true;
    return;
  }
  std::string error;
  if (folder_.Create()) {
    path_ = folder_.path() + "/input.kva";
    if (CopyStdinTo(path_, &error)) return;
  } else {
    error = folder_.error();
  }
  PrintError("-", error);
  ok_ = false;
}

}  // namespace kvtool
