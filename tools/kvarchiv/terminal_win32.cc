/*
 * A handle counts as a console when GetConsoleMode succeeds on it, and EchoOff keeps that handle
 * with its old mode for the destructor. StdinFromNull works one level up, on the C runtime's
 * descriptor 0, which it swaps for the null device and later puts back.
 */
#include "terminal.h"

#include <fcntl.h>
#include <io.h>

#include "kvarchiv/platform.h"

namespace kvtool {
namespace {

// _isatty is true for any character device (NUL too); a console answers GetConsoleMode.
bool IsConsole(int fd) {
  HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  DWORD mode = 0;
  return handle != INVALID_HANDLE_VALUE && _isatty(fd) != 0 && GetConsoleMode(handle, &mode) != FALSE;
}

}  // namespace

bool IsTerminal(StdStream stream) {
  return IsConsole(stream == StdStream::kInput ? 0 : stream == StdStream::kOutput ? 1 : 2);
}

bool ErasesLineOnEscape() { return false; }

struct EchoOff::Saved {
  HANDLE console;
  DWORD mode;
};

EchoOff::EchoOff() {
  HANDLE console = reinterpret_cast<HANDLE>(_get_osfhandle(0));
  DWORD mode = 0;
  if (console == INVALID_HANDLE_VALUE || !GetConsoleMode(console, &mode)) return;
  saved_ = std::make_unique<Saved>(Saved{console, mode});
  FlushConsoleInputBuffer(console);
  // Line input makes a read wait for Enter, and processed input leaves Ctrl+C and backspace to the
  // system.
  SetConsoleMode(console, (mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT);
}

EchoOff::~EchoOff() {
  if (!saved_) return;
  SetConsoleMode(saved_->console, saved_->mode);
  // The line end typed was not echoed either.
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), "\r\n", 2, &written, nullptr);
}

StdinFromNull::StdinFromNull() : saved_(_dup(0)) {
  int null = _open("NUL", _O_RDONLY | _O_NOINHERIT);
  if (null >= 0) {
    _dup2(null, 0);
    _close(null);
  }
}

StdinFromNull::~StdinFromNull() {
  // A negative saved_ means standard input could not be duplicated, so there is nothing to put
  // back.
  if (saved_ < 0) return;
  _dup2(saved_, 0);
  _close(saved_);
}

}  // namespace kvtool
