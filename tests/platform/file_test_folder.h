// A private scratch folder per test, so file tests can run in parallel.
#ifndef KVARCHIV_TESTS_PLATFORM_FILE_TEST_FOLDER_H_
#define KVARCHIV_TESTS_PLATFORM_FILE_TEST_FOLDER_H_

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

class FileTestFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "kvplat-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  std::string Path(const std::string& name) const { return root_ + "/" + name; }
  std::wstring WidePath(const std::string& name) const { return std::filesystem::path(Path(name)).wstring(); }

  std::string root_;
};

#endif  // KVARCHIV_TESTS_PLATFORM_FILE_TEST_FOLDER_H_
