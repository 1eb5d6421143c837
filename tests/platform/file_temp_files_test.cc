// The temporary folder, temporary file names, and the privacy of folders made in the temporary folder.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "file_test_folder.h"
#include "kvarchiv/platform.h"

namespace {

class TempFilesTest : public FileTestFolder {
 protected:
  void SetUp() override {
    FileTestFolder::SetUp();
    const char* saved = getenv("TMPDIR");
    had_tmpdir_ = saved != nullptr;
    if (had_tmpdir_) saved_tmpdir_ = saved;
    wide_root_ = std::filesystem::path(root_).wstring();
  }
  void TearDown() override {
    if (had_tmpdir_) {
      setenv("TMPDIR", saved_tmpdir_.c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
    FileTestFolder::TearDown();
  }

  std::wstring TempPath() {
    wchar_t buffer[MAX_PATH];
    const DWORD length = GetTempPathW(MAX_PATH, buffer);
    EXPECT_GT(length, 0u);
    return std::wstring(buffer, length);
  }

  std::wstring wide_root_;
  bool had_tmpdir_ = false;
  std::string saved_tmpdir_;
};

TEST_F(TempFilesTest, TempPathComesFromTmpdirWithATrailingSeparator) {
  setenv("TMPDIR", root_.c_str(), 1);
  EXPECT_EQ(TempPath(), wide_root_ + L"/");
  setenv("TMPDIR", (root_ + "/").c_str(), 1);
  EXPECT_EQ(TempPath(), wide_root_ + L"/");
  unsetenv("TMPDIR");
  EXPECT_EQ(TempPath(), L"/tmp/");
  setenv("TMPDIR", "", 1);
  EXPECT_EQ(TempPath(), L"/tmp/");

  // The size protocol: too little room gives the size needed with the terminator, and no text.
  wchar_t small[3] = {L'x', L'x', L'x'};
  EXPECT_EQ(GetTempPathW(3, small), 6u);
  EXPECT_EQ(small[0], L'x');
  EXPECT_EQ(GetTempPathW(0, nullptr), 6u);
}

TEST_F(TempFilesTest, UniqueZeroCreatesNewFilesWithDistinctNames) {
  wchar_t first[MAX_PATH], second[MAX_PATH];
  const UINT one = GetTempFileNameW(wide_root_.c_str(), L"kvtest", 0, first);
  const UINT two = GetTempFileNameW(wide_root_.c_str(), L"kvtest", 0, second);
  ASSERT_NE(one, 0u);
  ASSERT_NE(two, 0u);
  EXPECT_NE(one, two);
  EXPECT_NE(std::wstring(first), std::wstring(second));

  wchar_t expected[MAX_PATH];
  swprintf(expected, MAX_PATH, L"%ls/kvt%04X.tmp", wide_root_.c_str(), one);
  EXPECT_EQ(std::wstring(first), std::wstring(expected));
  const std::string narrow = std::filesystem::path(first).string();
  struct stat status;
  ASSERT_EQ(stat(narrow.c_str(), &status), 0);
  EXPECT_TRUE(S_ISREG(status.st_mode));
  EXPECT_EQ(status.st_size, 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
}

TEST_F(TempFilesTest, GivenUniqueNumberOnlyFormsTheName) {
  wchar_t name[MAX_PATH];
  EXPECT_EQ(GetTempFileNameW((wide_root_ + L"/").c_str(), L"kv", 0x1A2B, name), 0x1A2Bu);
  EXPECT_EQ(std::wstring(name), wide_root_ + L"/kv1A2B.tmp");
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(name)));
  EXPECT_EQ(GetTempFileNameW(wide_root_.c_str(), nullptr, 0x51234, name), 0x51234u);
  EXPECT_EQ(std::wstring(name), wide_root_ + L"/1234.tmp");  // only the low 16 bits are used
}

TEST_F(TempFilesTest, MissingFolderFails) {
  wchar_t name[MAX_PATH];
  SetLastError(0);
  EXPECT_EQ(GetTempFileNameW((wide_root_ + L"/absent").c_str(), L"kv", 0, name), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  EXPECT_EQ(GetTempFileNameW(nullptr, L"kv", 0, name), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(TempFilesTest, FoldersMadeInTheTemporaryFolderArePrivate) {
  setenv("TMPDIR", root_.c_str(), 1);
  ASSERT_TRUE(CreateDirectoryW((wide_root_ + L"/private").c_str(), nullptr));
  ASSERT_EQ(SHCreateDirectoryExA(nullptr, (root_ + "/tree/inner").c_str(), nullptr), ERROR_SUCCESS);
  ASSERT_EQ(_mkdir((root_ + "/crt").c_str()), 0);
  for (const char* name : {"/private", "/tree", "/crt"}) {
    struct stat status;
    ASSERT_EQ(stat((root_ + name).c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u) << name;
  }
  // Deeper levels are private through their parent and get the usual mode.
  const mode_t mask = umask(022);
  umask(mask);
  struct stat inner;
  ASSERT_EQ(stat((root_ + "/tree/inner").c_str(), &inner), 0);
  EXPECT_EQ(inner.st_mode & 0777, 0777u & ~mask);
}

}  // namespace
