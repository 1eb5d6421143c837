// Runs the built kvarchiv program on a pseudo-terminal, as a user at a terminal runs it: the test
// reads what it shows, types answers and presses Ctrl-C.
#ifndef KVARCHIV_TESTS_TOOLS_TERMINAL_RUNNER_H_
#define KVARCHIV_TESTS_TOOLS_TERMINAL_RUNNER_H_

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <utmp.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tool_runner.h"

namespace kvtool_test {

class TerminalRun {
 public:
  // Starts kvarchiv with args in sandbox's folder; stdin, stdout and stderr are the terminal.
  TerminalRun(const ToolSandbox& sandbox, const std::vector<std::string>& args) {
    std::vector<std::string> environment = {"HOME=" + (sandbox.root() / "home").string(),
                                            "KVARCHIV_STORE=" + sandbox.DefaultStore().string(), "TERM=dumb",
                                            "PATH=/usr/bin:/bin"};
    for (char** entry = environ; *entry != nullptr; ++entry) {
      std::string text = *entry;
      if (text.rfind("ASAN_OPTIONS=", 0) == 0 || text.rfind("UBSAN_OPTIONS=", 0) == 0 ||
          text.rfind("TSAN_OPTIONS=", 0) == 0) {
        environment.push_back(text);
      }
    }
    std::string program = std::string(KV_BIN_DIR) + "/kvarchiv";
    std::vector<std::string> argv_texts = {program};
    argv_texts.insert(argv_texts.end(), args.begin(), args.end());
    std::vector<char*> argv_pointers, env_pointers;
    for (std::string& text : argv_texts) argv_pointers.push_back(text.data());
    argv_pointers.push_back(nullptr);
    for (std::string& text : environment) env_pointers.push_back(text.data());
    env_pointers.push_back(nullptr);
    std::string folder = sandbox.root().string();
    int terminal = -1;
    if (openpty(&master_, &terminal, nullptr, nullptr, nullptr) != 0) {
      ADD_FAILURE() << "openpty failed";
      return;
    }
    // By default a typed Ctrl-C also discards the output still queued for the reader, and with
    // it whatever the program writes in answer to the signal before the discard happens. What the
    // program writes is what the tests check, so this terminal keeps its output (as stty noflsh).
    termios settings;
    bool set_up = tcgetattr(terminal, &settings) == 0;
    if (set_up) {
      settings.c_lflag |= NOFLSH;
      set_up = tcsetattr(terminal, TCSANOW, &settings) == 0;
    }
    if (!set_up) {
      ADD_FAILURE() << "cannot set up the terminal";
      close(terminal);
      return;
    }
    pid_ = fork();
    if (pid_ == 0) {
      close(master_);
      if (login_tty(terminal) != 0 || chdir(folder.c_str()) != 0) _exit(127);
      execve(program.c_str(), argv_pointers.data(), env_pointers.data());
      _exit(127);
    }
    close(terminal);
    if (pid_ < 0) ADD_FAILURE() << "fork failed";
  }
  ~TerminalRun() {
    if (pid_ > 0 && status_ == kRunning) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
  }
  TerminalRun(const TerminalRun&) = delete;
  TerminalRun& operator=(const TerminalRun&) = delete;

  // Reads what the program shows until text has appeared; false when it ends first.
  bool WaitFor(const std::string& text) {
    while (shown_.find(text) == std::string::npos) {
      if (!ReadMore()) return false;
    }
    return true;
  }
  void Type(const std::string& keys) {
    ssize_t written = write(master_, keys.data(), keys.size());
    EXPECT_EQ(written, static_cast<ssize_t>(keys.size()));
  }
  void Signal(int number) { kill(pid_, number); }
  // Reads to the end and returns the exit status (-1 when it did not exit normally).
  int Finish() {
    while (ReadMore()) {
    }
    int wait_status = 0;
    waitpid(pid_, &wait_status, 0);
    status_ = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
    return status_;
  }
  // Everything shown so far, terminal control sequences included.
  const std::string& shown() const { return shown_; }

 private:
  static constexpr int kRunning = -2;

  bool ReadMore() {
    char buffer[4096];
    ssize_t got = read(master_, buffer, sizeof buffer);
    if (got <= 0) return false;  // EIO once the program has closed the terminal
    shown_.append(buffer, static_cast<size_t>(got));
    return true;
  }

  pid_t pid_ = -1;
  int master_ = -1;
  int status_ = kRunning;
  std::string shown_;
};

}  // namespace kvtool_test

#endif  // KVARCHIV_TESTS_TOOLS_TERMINAL_RUNNER_H_
