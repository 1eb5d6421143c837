// The terminal, as the prompt and the progress bar need it: whether a standard stream is one,
// and its echo turned off while a passphrase is typed.
#ifndef KVARCHIV_TOOL_TERMINAL_H_
#define KVARCHIV_TOOL_TERMINAL_H_

#include <memory>

namespace kvtool {

enum class StdStream { kInput, kOutput, kError };

// Whether the stream is an interactive terminal (a console on Windows).
bool IsTerminal(StdStream stream);

// Whether the terminal erases the rest of a line at "\033[K". A Windows console may print the
// sequence as it stands (Wine's does, as does one without virtual terminal processing), so the
// progress bar overwrites with spaces there.
bool ErasesLineOnEscape();

// Turns the echo of standard input off for its lifetime (what was typed before is dropped) and
// restores the terminal as it was; nothing when standard input is no terminal.
class EchoOff {
 public:
  EchoOff();
  ~EchoOff();
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  struct Saved;
  std::unique_ptr<Saved> saved_;
};

// Points standard input at the null device for its lifetime, and back again after.
class StdinFromNull {
 public:
  StdinFromNull();
  ~StdinFromNull();
  StdinFromNull(const StdinFromNull&) = delete;
  StdinFromNull& operator=(const StdinFromNull&) = delete;

 private:
  int saved_;
};

}  // namespace kvtool

#endif  // KVARCHIV_TOOL_TERMINAL_H_
