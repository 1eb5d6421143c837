#include "base/file_system.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace kv {
namespace {

namespace fs = std::filesystem;

std::wstring Wide(const fs::path& p) { return p.wstring(); }

class FileSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "kvfs_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    for (auto& entry : fs::recursive_directory_iterator(root_, ec)) {
      fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(root_, ec);
  }
  void Touch(const fs::path& p) { std::ofstream(p) << "x"; }
  fs::path root_;
};

TEST(PathComponents, CountGetAndPrefix) {
  struct Case {
    const wchar_t* path;
    int count;
  } cases[] = {
      {L"/a/b", 2}, {L"/a/b/", 2}, {L"a/b", 2}, {L"/a", 1}, {L"/", 0}, {L"", 0}, {L"/a//b", 3},
  };
  for (const Case& c : cases) EXPECT_EQ(CountPathComponents(c.path), c.count) << std::wstring(c.path);

  wchar_t out[kPathComponentChars];
  struct Component {
    const wchar_t* path;
    int index;
    const wchar_t* expected;
  } components[] = {
      {L"/srv/share/dir", 0, L"srv"}, {L"/srv/share/dir", 2, L"dir"}, {L"/srv/share/dir", 3, L""},
      {L"/a//b", 1, L""},             {L"rel/x", 1, L"x"},
  };
  for (const Component& c : components) {
    ASSERT_EQ(GetPathComponent(c.path, c.index, out), 1);
    EXPECT_EQ(std::wstring(out), c.expected) << std::wstring(c.path) << " " << c.index;
  }

  wchar_t prefix[kPathPrefixChars];
  struct Prefix {
    const wchar_t* path;
    int n;
    const wchar_t* expected;
  } prefixes[] = {
      {L"/a/b", 0, L"/a/"}, {L"/a/b", 1, L"/a/b/"}, {L"/a/b", 7, L"/a/b/"}, {L"a/b", 0, L"a/"},
  };
  for (const Prefix& c : prefixes) {
    ASSERT_EQ(BuildPathPrefix(c.path, c.n, prefix), 1);
    EXPECT_EQ(std::wstring(prefix), c.expected) << std::wstring(c.path) << " " << c.n;
  }
}

TEST(PathComponents, FixedBuffersRefuseLongerInput) {
  std::wstring long_component = L"/" + std::wstring(kPathComponentChars, L'c') + L"/x";
  wchar_t out[kPathComponentChars];
  SetLastError(0);
  EXPECT_EQ(GetPathComponent(long_component.c_str(), 0, out), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));

  std::wstring long_path;
  for (int i = 0; i < 40; ++i) long_path += L"/" + std::wstring(200, L'd');
  wchar_t prefix[kPathPrefixChars];
  SetLastError(0);
  EXPECT_EQ(BuildPathPrefix(long_path.c_str(), 100, prefix), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));
  EXPECT_EQ(CreateDirectoryTree(long_path.c_str()), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));
}

TEST_F(FileSystemTest, Availability) {
  Touch(root_ / "file");
  EXPECT_EQ(FileIsAvailable((root_ / "file").c_str()), 1);
  EXPECT_EQ(FileIsAvailable(root_.c_str()), 0);
  EXPECT_EQ(FileIsAvailable((root_ / "missing").c_str()), 0);

  EXPECT_EQ(DirectoryIsAvailable(Wide(root_).c_str()), 1);
  EXPECT_EQ(DirectoryIsAvailable((Wide(root_) + L"/").c_str()), 1);
  EXPECT_EQ(DirectoryIsAvailable(L"/"), 1);
  EXPECT_EQ(DirectoryIsAvailable(Wide(root_ / "file").c_str()), 0);
  EXPECT_EQ(DirectoryIsAvailable(Wide(root_ / "missing").c_str()), 0);
  EXPECT_EQ(DirectoryIsAvailable(L""), 0);
}

TEST_F(FileSystemTest, CreateDirectoryTreeMakesEveryMissingLevel) {
  fs::create_directory(root_ / "x");
  EXPECT_EQ(CreateDirectoryTree(Wide(root_ / "x").c_str()), 1);
  EXPECT_EQ(CreateDirectoryTree(Wide(root_ / "x" / "y" / "z").c_str()), 1);
  EXPECT_TRUE(fs::is_directory(root_ / "x" / "y" / "z"));

  Touch(root_ / "file");
  EXPECT_EQ(CreateDirectoryTree(Wide(root_ / "file" / "sub").c_str()), 0);
  EXPECT_FALSE(fs::exists(root_ / "file" / "sub"));
}

TEST_F(FileSystemTest, DeleteTreeRemovesReadOnlyFilesAndNeverFollowsLinks) {
  fs::path tree = root_ / "tree";
  fs::create_directories(tree / "a" / "b");
  Touch(tree / "top.txt");
  Touch(tree / "a" / "b" / "locked.txt");
  fs::permissions(tree / "a" / "b" / "locked.txt", fs::perms::owner_write | fs::perms::group_write |
                                                        fs::perms::others_write,
                  fs::perm_options::remove);
  fs::path outside = root_ / "outside";
  fs::create_directory(outside);
  Touch(outside / "keep.txt");
  fs::permissions(outside / "keep.txt", fs::perms::owner_write, fs::perm_options::remove);
  fs::create_directory_symlink(outside, tree / "folder-link");
  fs::create_symlink(outside / "keep.txt", tree / "file-link");

  EXPECT_EQ(DeleteTree(Wide(tree).c_str()), 1);
  EXPECT_FALSE(fs::exists(tree));
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));
  // The link's target keeps its read-only state.
  EXPECT_EQ(fs::status(outside / "keep.txt").permissions() & fs::perms::owner_write, fs::perms::none);
}

TEST_F(FileSystemTest, DeleteTreeOfMissingFolderFails) {
  EXPECT_EQ(DeleteTree(Wide(root_ / "missing").c_str()), 0);
}

}  // namespace
}  // namespace kv
