/*
 * Standard streams are queried and changed through their descriptors. Both guard classes save the
 * present state in the constructor and put it back in the destructor, so a guard must live as long
 * as the reading it covers.
 */
#include "terminal.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace kvtool {

bool IsTerminal(StdStream stream) {
  const int fd = stream == StdStream::kInput    ? STDIN_FILENO
                 : stream == StdStream::kOutput ? STDOUT_FILENO
                                                : STDERR_FILENO;
  return isatty(fd) == 1;
}

bool ErasesLineOnEscape() { return true; }

struct EchoOff::Saved {
  termios mode;
};

EchoOff::EchoOff() {
  termios saved;
  // On failure saved_ stays empty, which tells the destructor to restore nothing.
  if (tcgetattr(STDIN_FILENO, &saved) != 0) return;
  saved_ = std::make_unique<Saved>(Saved{saved});
  termios quiet = saved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  // ECHONL echoes the newline even with ECHO off, so the cursor still moves down after the
  // passphrase.
  quiet.c_lflag |= ECHONL;
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
}

EchoOff::~EchoOff() {
  if (saved_) tcsetattr(STDIN_FILENO, TCSANOW, &saved_->mode);
}

StdinFromNull::StdinFromNull() : saved_(dup(STDIN_FILENO)) {
  int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null >= 0) {
    dup2(null, STDIN_FILENO);
    close(null);
  }
}

StdinFromNull::~StdinFromNull() {
  if (saved_ < 0) return;
  dup2(saved_, STDIN_FILENO);
  close(saved_);
}

}  // namespace kvtool
