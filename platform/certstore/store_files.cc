// The store's folder and its files.
#include "certstore/store_files.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "win32/errors.h"

namespace kvplatform::certstore {
namespace {

// 16 × 1,048,576 = 16,777,216 bytes. A file of exactly this size is still read; one byte more
// gives ERROR_FILE_TOO_LARGE.
constexpr size_t kMaxFileBytes = 16u << 20;

// An unset variable and one set to nothing both come back empty, so callers treat them alike.
std::string Environment(const char* name) {
  const char* value = getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}

std::string HomeFolder() {
  std::string home = Environment("HOME");
  if (!home.empty()) return home;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr) {
    // pw_dir points into buffer, so the text must be copied into the returned string before buffer
    // goes away.
    return found->pw_dir;
  }
  return std::string();
}

// "/a/b" gives "/a", "/a" gives "/", and a bare "a" gives ".". "/" is its own parent, which is
// what ends the recursion in MakePrivateFolder.
std::string ParentOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Reads a file into bytes, which `resize` grows.
template <typename Buffer>
DWORD ReadInto(const std::string& path, Buffer* bytes) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Win32ErrorForPath(errno, path.c_str());
  struct stat status {};
  DWORD error = 0;
  if (fstat(fd, &status) != 0) {
    error = Win32ErrorFromErrno(errno);
  } else if (!S_ISREG(status.st_mode)) {
    // open succeeds on a folder too when it is opened for reading, so the kind of file is checked
    // here.
    error = ERROR_ACCESS_DENIED;
  } else if (static_cast<uint64_t>(status.st_size) > kMaxFileBytes) {
    error = ERROR_FILE_TOO_LARGE;
  } else {
    const size_t size = static_cast<size_t>(status.st_size);
    // The bytes go into a local buffer first, and *bytes is replaced only after a complete read;
    // on an error the caller's content stays as it was.
    Buffer content(size);
    size_t done = 0;
    while (done < size) {
      const ssize_t n = read(fd, content.data() + done, size - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // n == 0 means the file ended before the size fstat gave, for example because it was cut
        // short meanwhile. That is an error, not a shorter result.
        error = n < 0 ? Win32ErrorFromErrno(errno) : ERROR_HANDLE_EOF;
        break;
      }
      done += static_cast<size_t>(n);
    }
    if (error == 0) *bytes = std::move(content);
  }
  close(fd);
  return error;
}

// "%" is not kept, so in an escaped name it can only start an escape. A leading "." is not kept
// either, so no result is "." or ".." or looks like a temporary file.
bool Kept(char c, bool first) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return c == '-' || c == '_' || c == ' ' || (c == '.' && !first);
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

bool StoreFolderPath(std::string* path) {
  std::string folder = Environment("KVARCHIV_STORE");
  if (folder.empty()) {
    const std::string data_home = Environment("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME counts as unset, while KVARCHIV_STORE is taken as it stands,
    // relative or not.
    if (!data_home.empty() && data_home[0] == '/') {
      folder = data_home + "/kvarchiv";
    } else {
      const std::string home = HomeFolder();
      if (home.empty()) return false;
      folder = home + "/.local/share/kvarchiv";
    }
  }
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  *path = folder;
  return true;
}

bool IsFolder(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// Works from the top down by recursion: for "/x/a/b" where only "/x" exists, the inner call makes
// "/x/a" before this one makes "/x/a/b".
DWORD MakePrivateFolder(const std::string& path) {
  if (IsFolder(path)) return 0;
  const std::string parent = ParentOf(path);
  if (parent != path && !IsFolder(parent)) {
    if (DWORD error = MakePrivateFolder(parent)) return error;
  }
  // Another process may create the folder after the check above, so EEXIST is no failure yet. The
  // last test then tells a folder from a file of that name, which gives ERROR_DIRECTORY.
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return Win32ErrorForPath(errno, path.c_str());
  return IsFolder(path) ? 0 : ERROR_DIRECTORY;
}

DWORD WriteFileAtomically(const std::string& path, const void* bytes, size_t size, mode_t mode) {
  // The temporary file must be in the target's own folder, because rename cannot move a file
  // across file systems.
  std::string temporary = ParentOf(path) + "/.tmp-XXXXXX";
  const int fd = mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return Win32ErrorForPath(errno, temporary.c_str());
  DWORD error = 0;
  // mkostemp creates the file with mode 0600; fchmod then sets the exact mode, which the umask
  // does not narrow.
  if (fchmod(fd, mode) != 0) error = Win32ErrorFromErrno(errno);
  const auto* at = static_cast<const uint8_t*>(bytes);
  size_t done = 0;
  while (error == 0 && done < size) {
    const ssize_t n = write(fd, at + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? Win32ErrorFromErrno(errno) : ERROR_WRITE_FAULT;
      break;
    }
    done += static_cast<size_t>(n);
  }
  // The data must reach the disk before the rename, or a crash could leave the final name on an
  // incomplete file.
  if (error == 0 && fsync(fd) != 0) error = Win32ErrorFromErrno(errno);
  // close runs even after an earlier failure, but its own error counts only when there was none
  // before.
  if (close(fd) != 0 && error == 0) error = Win32ErrorFromErrno(errno);
  if (error == 0 && rename(temporary.c_str(), path.c_str()) != 0) error = Win32ErrorForPath(errno, path.c_str());
  if (error != 0) unlink(temporary.c_str());
  return error;
}

DWORD ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes) { return ReadInto(path, bytes); }

DWORD ReadWholeFile(const std::string& path, crypto::SecureBytes* bytes) { return ReadInto(path, bytes); }

DWORD RemoveFile(const std::string& path) {
  if (unlink(path.c_str()) == 0 || errno == ENOENT) return 0;
  return Win32ErrorForPath(errno, path.c_str());
}

std::string EscapeName(std::string_view text) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string escaped;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (Kept(c, i == 0)) {
      escaped += c;
    } else {
      // char may be signed, so a byte such as 0xC3 has to become unsigned before the shift, or the
      // index would be negative. 0xC3 gives "%C3".
      const auto byte = static_cast<uint8_t>(c);
      escaped += '%';
      escaped += kDigits[byte >> 4];
      escaped += kDigits[byte & 15];
    }
  }
  return escaped;
}

// *name is set only on success. In "a%2Fb" the digits give 2 * 16 + 15 = 47, which is "/"; "a%2"
// fails because its second digit is missing.
bool UnescapeName(std::string_view text, std::string* name) {
  std::string plain;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      plain += text[i];
      continue;
    }
    const int high = i + 1 < text.size() ? HexValue(text[i + 1]) : -1;
    const int low = i + 2 < text.size() ? HexValue(text[i + 2]) : -1;
    if (high < 0 || low < 0) return false;
    plain += static_cast<char>(high * 16 + low);
    i += 2;
  }
  *name = std::move(plain);
  return true;
}

std::string HexOf(const uint8_t* bytes, size_t size) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 15];
  }
  return text;
}

}  // namespace kvplatform::certstore
