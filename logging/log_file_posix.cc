#include "log_file.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

namespace kvlog {
namespace {

// Writes everything, retrying after interruptions and partial writes.
void WriteAll(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    ssize_t done = write(fd, data, n);
    if (done < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += done;
    n -= static_cast<std::size_t>(done);
  }
}

}  // namespace

bool LogFile::Open(const char* destination) {
  Close();
  if (destination == nullptr || destination[0] == '\0') return false;
  int fd;
  if (std::strcmp(destination, "stderr") == 0) {
    fd = STDERR_FILENO;
  } else {
    // Non-blocking only while opening, so a FIFO without a reader fails instead of hanging.
    fd = open(destination, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0600);
    if (fd < 0) return false;
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    owned_ = true;
  }
  struct stat st {};
  mayPipe_ = fstat(fd, &st) != 0 || !S_ISREG(st.st_mode);
  fd_ = fd;
  return true;
}

void LogFile::Close() {
  if (owned_) close(fd_);
  fd_ = -1;
  owned_ = false;
  mayPipe_ = false;
}

void LogFile::Write(const char* data, std::size_t n) const {
  if (fd_ < 0) return;
  if (!mayPipe_) {
    WriteAll(fd_, data, n);
    return;
  }
  // A pipe whose reader has gone would raise SIGPIPE and end the caller's process: block the
  // signal on this thread for the write and take back one that the write itself raised.
  sigset_t pipeSignal;
  sigset_t previous;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  if (pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous) != 0) return;
  sigset_t pending;
  sigemptyset(&pending);
  bool wasPending = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
  WriteAll(fd_, data, n);
  if (!wasPending) {
    sigpending(&pending);
    if (sigismember(&pending, SIGPIPE) == 1) {
      timespec zero{};
      while (sigtimedwait(&pipeSignal, nullptr, &zero) < 0 && errno == EINTR) {
      }
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

}  // namespace kvlog
