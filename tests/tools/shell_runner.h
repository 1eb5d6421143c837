// Runs a shell command line in a tool sandbox, with kvarchiv first on PATH: pipes into and out of
// the tool, and descriptors other than the three standard ones, as a user's shell makes them.
#ifndef KVARCHIV_TESTS_TOOLS_SHELL_RUNNER_H_
#define KVARCHIV_TESTS_TOOLS_SHELL_RUNNER_H_

#include <string>
#include <vector>

#include "tool_runner.h"

namespace kvtool_test {

// stdout and stderr of the whole command line are captured; stdin is empty.
inline Result RunShell(const ToolSandbox& sandbox, const std::string& script) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text = *entry;
    if (text.rfind("KVARCHIV_", 0) == 0 || text.rfind("HOME=", 0) == 0 || text.rfind("XDG_DATA_HOME=", 0) == 0 ||
        text.rfind("LSAN_OPTIONS=", 0) == 0 || text.rfind("PATH=", 0) == 0) {
      continue;
    }
    environment.push_back(text);
  }
  const char* path = std::getenv("PATH");
  environment.push_back(std::string("PATH=") + KV_BIN_DIR + ":" + (path != nullptr ? path : "/usr/bin:/bin"));
  environment.push_back("HOME=" + (sandbox.root() / "home").string());
  environment.push_back("KVARCHIV_STORE=" + sandbox.DefaultStore().string());
  std::vector<char*> env_pointers;
  for (std::string& text : environment) env_pointers.push_back(text.data());
  env_pointers.push_back(nullptr);

  std::vector<std::string> argv_texts = {"/bin/sh", "-c", script};
  std::vector<char*> argv_pointers;
  for (std::string& text : argv_texts) argv_pointers.push_back(text.data());
  argv_pointers.push_back(nullptr);

  const fs::path out_path = sandbox.root() / ".shell-stdout";
  const fs::path err_path = sandbox.root() / ".shell-stderr";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addchdir_np(&actions, sandbox.root().c_str());
  pid_t pid = 0;
  Result result;
  int spawned = posix_spawn(&pid, "/bin/sh", &actions, nullptr, argv_pointers.data(), env_pointers.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start /bin/sh";
    return result;
  }
  int wait_status = 0;
  waitpid(pid, &wait_status, 0);
  if (WIFEXITED(wait_status)) result.status = WEXITSTATUS(wait_status);
  result.out = ReadFile(out_path);
  result.err = ReadFile(err_path);
  return result;
}

}  // namespace kvtool_test

#endif  // KVARCHIV_TESTS_TOOLS_SHELL_RUNNER_H_
