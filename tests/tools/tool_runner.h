// Runs the built kvarchiv program in a private folder with a private store, as a user would.
#ifndef KVARCHIV_TESTS_TOOLS_TOOL_RUNNER_H_
#define KVARCHIV_TESTS_TOOLS_TOOL_RUNNER_H_

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace kvtool_test {

namespace fs = std::filesystem;

struct Result {
  int status = -1;  // the exit status, or -1 when the program did not exit normally
  std::string out;
  std::string err;
};

inline std::string ReadFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

inline void WriteFile(const fs::path& path, const std::string& content) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << content;
}

// A scratch folder (removed afterwards) holding the default store, with HOME pointed inside it so
// that the real home folder's store is never reached.
class ToolSandbox {
 public:
  ToolSandbox() {
    std::string pattern = (fs::temp_directory_path() / "kvarchiv-tool-XXXXXX").string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    char* made = mkdtemp(buffer.data());
    if (made == nullptr) ADD_FAILURE() << "mkdtemp failed";
    root_ = made != nullptr ? fs::path(made) : fs::path();
  }
  ~ToolSandbox() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  ToolSandbox(const ToolSandbox&) = delete;
  ToolSandbox& operator=(const ToolSandbox&) = delete;

  const fs::path& root() const { return root_; }
  fs::path Path(const std::string& name) const { return root_ / name; }
  fs::path DefaultStore() const { return root_ / "store"; }

  // Runs kvarchiv with args in the sandbox; KVARCHIV_STORE names store (default the sandbox's),
  // stdin is empty so that no prompt can wait.
  Result Run(const std::vector<std::string>& args, const fs::path& store = fs::path()) const {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      std::string text = *entry;
      if (text.rfind("KVARCHIV_", 0) == 0 || text.rfind("HOME=", 0) == 0 || text.rfind("XDG_DATA_HOME=", 0) == 0 ||
          text.rfind("LSAN_OPTIONS=", 0) == 0) {
        continue;
      }
      environment.push_back(text);
    }
    environment.push_back("HOME=" + (root_ / "home").string());
    environment.push_back("KVARCHIV_STORE=" + (store.empty() ? DefaultStore() : store).string());
    std::vector<char*> env_pointers;
    for (std::string& text : environment) env_pointers.push_back(text.data());
    env_pointers.push_back(nullptr);

    std::string program = std::string(KV_BIN_DIR) + "/kvarchiv";
    std::vector<std::string> argv_texts = {program};
    argv_texts.insert(argv_texts.end(), args.begin(), args.end());
    std::vector<char*> argv_pointers;
    for (std::string& text : argv_texts) argv_pointers.push_back(text.data());
    argv_pointers.push_back(nullptr);

    fs::path out_path = root_ / ".stdout";
    fs::path err_path = root_ / ".stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addchdir_np(&actions, root_.c_str());
    pid_t pid = 0;
    Result result;
    int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv_pointers.data(), env_pointers.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
      ADD_FAILURE() << "cannot start " << program;
      return result;
    }
    int wait_status = 0;
    waitpid(pid, &wait_status, 0);
    if (WIFEXITED(wait_status)) result.status = WEXITSTATUS(wait_status);
    result.out = ReadFile(out_path);
    result.err = ReadFile(err_path);
    return result;
  }

 private:
  fs::path root_;
};

// "status N\nstdout:\n...\nstderr:\n..." for failure messages.
inline std::string Show(const Result& result) {
  return "status " + std::to_string(result.status) + "\nstdout:\n" + result.out + "\nstderr:\n" + result.err;
}

}  // namespace kvtool_test

#endif  // KVARCHIV_TESTS_TOOLS_TOOL_RUNNER_H_
