// A new, empty folder of the test's own under the temporary directory, removed with everything in
// it when the object goes. mkdtemp on Linux; on Windows a name made of the process id, a counter
// and the clock, created with CreateDirectoryW until one is new (test programs run at once).
#ifndef KVARCHIV_TESTS_SUPPORT_SCRATCH_FOLDER_H_
#define KVARCHIV_TESTS_SUPPORT_SCRATCH_FOLDER_H_

#include <atomic>
#include <filesystem>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <stdlib.h>
#endif

namespace kvtest {

class ScratchFolder {
 public:
  explicit ScratchFolder(const char* prefix = "kvtest") {
#ifdef _WIN32
    static std::atomic<unsigned> counter{0};
    wchar_t temp[MAX_PATH];
    const DWORD n = GetTempPathW(MAX_PATH, temp);
    if (n == 0 || n >= MAX_PATH) return;
    const std::wstring lead = std::wstring(temp) + std::filesystem::path(prefix).wstring() + L"-" +
                              std::to_wstring(GetCurrentProcessId()) + L"-";
    for (int attempt = 0; attempt < 100; ++attempt) {
      const std::wstring candidate = lead + std::to_wstring(++counter) + L"-" + std::to_wstring(GetTickCount64());
      if (CreateDirectoryW(candidate.c_str(), nullptr)) {
        path_ = candidate;
        return;
      }
      if (GetLastError() != ERROR_ALREADY_EXISTS) return;
    }
#else
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
#endif
  }

  ~ScratchFolder() {
    if (path_.empty()) return;
    std::error_code ignored;
#ifdef _WIN32
    // Read-only files inside would stop the removal on Windows.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(path_, ignored)) {
      std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_write,
                                   std::filesystem::perm_options::add, ignored);
    }
#endif
    std::filesystem::remove_all(path_, ignored);
  }

  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  // Empty when no folder could be made.
  const std::filesystem::path& path() const { return path_; }
  bool ok() const { return !path_.empty(); }

 private:
  std::filesystem::path path_;
};

}  // namespace kvtest

#endif  // KVARCHIV_TESTS_SUPPORT_SCRATCH_FOLDER_H_
