// Where log lines go: a file opened for appending, stderr, or nowhere.
#ifndef KVLOG64_LOG_FILE_H_
#define KVLOG64_LOG_FILE_H_

#include <cstddef>

namespace kvlog {

// Trivially destructible, so a global one stays usable while the process exits.
class LogFile {
 public:
  constexpr LogFile() = default;

  // Closes any open output, then opens what destination names: "stderr", a file path (created with
  // mode 0600 on POSIX, appended to), or nothing for null or empty. True when lines will be written.
  bool Open(const char* destination);
  void Close();
  // Writes the bytes whole or as far as the output takes them; failures are dropped.
  void Write(const char* data, std::size_t n) const;

#ifdef _WIN32
  bool IsOpen() const { return handle_ != nullptr; }

 private:
  void* handle_ = nullptr;  // a file HANDLE, or the process's standard error
  bool owned_ = false;      // the handle is ours to close (not standard error)
#else
  bool IsOpen() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
  bool owned_ = false;    // the descriptor is ours to close (not stderr)
  bool mayPipe_ = false;  // not a regular file, so a write can raise SIGPIPE
#endif
};

}  // namespace kvlog

#endif  // KVLOG64_LOG_FILE_H_
