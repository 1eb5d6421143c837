/*
 * Turns SIGINT and SIGTERM into a flag and a byte in a pipe, so that a thread blocked in poll
 * wakes. CatchInterrupts makes the pipe before it installs the handler, and WaitReadable polls the
 * read end beside the caller's descriptor. Completion works the same way over its own pipe: Set
 * writes a byte that Wait polls for but does not read, so it stays set.
 */
#include "interrupt.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

namespace kvtool {
namespace {

volatile std::sig_atomic_t gInterrupted = 0;
// Written once by the handler so that poll() wakes wherever the waiting thread is.
int gWake[2] = {-1, -1};

void OnInterrupt(int signal_number) {
  // write may change errno under the code that was interrupted, so it is put back at the end.
  const int saved = errno;
  gInterrupted = 1;
  if (gWake[1] >= 0) {
    const char byte = 1;
    ssize_t ignored = write(gWake[1], &byte, 1);
    (void)ignored;
  }
  struct sigaction fallback = {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal_number, &fallback, nullptr);
  errno = saved;
}

}  // namespace

void CatchInterrupts() {
  // O_NONBLOCK keeps the handler's write from ever blocking.
  if (gWake[0] < 0 && pipe2(gWake, O_CLOEXEC | O_NONBLOCK) != 0) gWake[0] = gWake[1] = -1;
  struct sigaction action = {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

bool Interrupted() { return gInterrupted != 0; }

int InterruptDescriptor() { return gWake[0]; }

bool WaitReadable(int fd, int timeout_ms) {
  // Once a signal has come, its descriptor stays readable: from then on only fd is waited for.
  const bool interrupted = Interrupted();
  pollfd watched[2] = {{fd, POLLIN, 0}, {interrupted ? -1 : gWake[0], POLLIN, 0}};
  for (;;) {
    int ready = poll(watched, 2, timeout_ms);
    // The first signal leaves its byte in the pipe, so the retry returns at once.
    if (ready < 0 && errno == EINTR) continue;
    return ready > 0 && fd >= 0 && (watched[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
  }
}

Completion::~Completion() {
  if (handles_[0] >= 0) close(static_cast<int>(handles_[0]));
  if (handles_[1] >= 0) close(static_cast<int>(handles_[1]));
}

bool Completion::Create(std::string* error) {
  int done[2];
  if (pipe2(done, O_CLOEXEC) != 0) {
    *error = std::strerror(errno);
    return false;
  }
  handles_[0] = done[0];
  handles_[1] = done[1];
  return true;
}

void Completion::Set() {
  const char byte = 1;
  ssize_t ignored = write(static_cast<int>(handles_[1]), &byte, 1);
  (void)ignored;
}

bool Completion::Wait(int timeout_ms) { return WaitReadable(static_cast<int>(handles_[0]), timeout_ms); }

}  // namespace kvtool
