/*
 * Exercises the path helpers and the folder operations built for wide native paths. The
 * PathComponents tests pass literal or generated strings and need no scratch folder, while the
 * FileSystemTest cases work on real entries below root_, which the fixture sets up for each test.
 * The helpers report success as 1 and failure as 0, and the tests for oversized paths also read
 * the reason from GetLastError.
 */
#include "base/file_system.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "../support/scratch_folder.h"
#include "base/win.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

std::wstring Wide(const fs::path& p) { return p.wstring(); }

// The tables spell paths with '/'; the helpers split at the native separator.
std::wstring Native(const wchar_t* path) {
  std::wstring native = path;
  for (wchar_t& c : native) {
    if (c == L'/') c = kWidePathSeparator;
  }
  return native;
}

class FileSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here makes the framework skip the test body, so no test runs with an empty
    // root_.
    ASSERT_TRUE(scratch_.ok());
    root_ = scratch_.path();
  }
  // Gives the owner full access again to whatever a test left read-only, while scratch_ still
  // exists. Links are skipped because fs::permissions follows them and would change the target
  // instead.
  void TearDown() override {
    std::error_code ec;
    for (auto& entry : fs::recursive_directory_iterator(root_, ec)) {
      if (!entry.is_symlink(ec)) fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
  }
  // The temporary stream closes at the end of the statement, so the file is complete on disk
  // before the next call looks at it.
  void Touch(const fs::path& p) { std::ofstream(p) << "x"; }
  kvtest::ScratchFolder scratch_{"kvfs"};
  fs::path root_;
};

// A leading or trailing separator adds no component, but a doubled one encloses an empty
// component: /a//b counts 3, and its index 1 is the empty string. Asking for an index past the end
// also gives an empty string with result 1, so the result alone does not tell the two apart.
TEST(PathComponents, CountGetAndPrefix) {
  struct Case {
    const wchar_t* path;
    int count;
  } cases[] = {
      {L"/a/b", 2}, {L"/a/b/", 2}, {L"a/b", 2}, {L"/a", 1}, {L"/", 0}, {L"", 0}, {L"/a//b", 3},
  };
  for (const Case& c : cases) EXPECT_EQ(CountPathComponents(Native(c.path).c_str()), c.count) << std::wstring(c.path);

  wchar_t out[kPathComponentChars];
  struct Component {
    const wchar_t* path;
    int index;
    const wchar_t* expected;
  } components[] = {
      {L"/srv/share/dir", 0, L"srv"},
      {L"/srv/share/dir", 2, L"dir"},
      {L"/srv/share/dir", 3, L""},
      {L"/a//b", 1, L""},
      {L"rel/x", 1, L"x"},
  };
  for (const Component& c : components) {
    ASSERT_EQ(GetPathComponent(Native(c.path).c_str(), c.index, out), 1);
    EXPECT_EQ(std::wstring(out), c.expected) << std::wstring(c.path) << " " << c.index;
  }

  // The number is the zero-based index of the last component to include, so 0 on /a/b gives /a/
  // and anything past the end gives the whole path. The prefix ends in a separator even where the
  // input does not.
  wchar_t prefix[kPathPrefixChars];
  struct Prefix {
    const wchar_t* path;
    int n;
    const wchar_t* expected;
  } prefixes[] = {
      {L"/a/b", 0, L"/a/"},
      {L"/a/b", 1, L"/a/b/"},
      {L"/a/b", 7, L"/a/b/"},
      {L"a/b", 0, L"a/"},
  };
  for (const Prefix& c : prefixes) {
    ASSERT_EQ(BuildPathPrefix(Native(c.path).c_str(), c.n, prefix), 1);
    EXPECT_EQ(std::wstring(prefix), Native(c.expected)) << std::wstring(c.path) << " " << c.n;
  }
}

TEST(PathComponents, FixedBuffersRefuseLongerInput) {
  std::wstring long_component =
      kWidePathSeparator + std::wstring(kPathComponentChars, L'c') + kWidePathSeparator + L"x";
  // The component has exactly as many characters as the buffer, which leaves no room for the
  // terminator: the smallest input that must be refused.
  wchar_t out[kPathComponentChars];
  SetLastError(0);
  EXPECT_EQ(GetPathComponent(long_component.c_str(), 0, out), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));

  std::wstring long_path;
  // Forty levels of 201 characters each make 8040 in all. Index 100 below lies past the last
  // level, so the whole path is asked for.
  for (int i = 0; i < 40; ++i) long_path += kWidePathSeparator + std::wstring(200, L'd');
  wchar_t prefix[kPathPrefixChars];
  SetLastError(0);
  EXPECT_EQ(BuildPathPrefix(long_path.c_str(), 100, prefix), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));
  EXPECT_EQ(CreateDirectoryTree(long_path.c_str()), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));
}

TEST_F(FileSystemTest, Availability) {
  Touch(root_ / "file");
  EXPECT_EQ(FileIsAvailable((root_ / "file").string().c_str()), 1);
  // A folder does not count as an available file, just as a file does not count as a folder
  // further down.
  EXPECT_EQ(FileIsAvailable(root_.string().c_str()), 0);
  EXPECT_EQ(FileIsAvailable((root_ / "missing").string().c_str()), 0);

  EXPECT_EQ(DirectoryIsAvailable(Wide(root_).c_str()), 1);
  EXPECT_EQ(DirectoryIsAvailable((Wide(root_) + kWidePathSeparator).c_str()), 1);
  EXPECT_EQ(DirectoryIsAvailable(Native(L"/").c_str()), 1);
  EXPECT_EQ(DirectoryIsAvailable(Wide(root_ / "file").c_str()), 0);
  EXPECT_EQ(DirectoryIsAvailable(Wide(root_ / "missing").c_str()), 0);
  EXPECT_EQ(DirectoryIsAvailable(L""), 0);
}

TEST_F(FileSystemTest, CreateDirectoryTreeMakesEveryMissingLevel) {
  fs::create_directory(root_ / "x");
  // A folder that exists already is a success, so callers need not check first.
  EXPECT_EQ(CreateDirectoryTree(Wide(root_ / "x").c_str()), 1);
  EXPECT_EQ(CreateDirectoryTree(Wide(root_ / "x" / "y" / "z").c_str()), 1);
  EXPECT_TRUE(fs::is_directory(root_ / "x" / "y" / "z"));

  Touch(root_ / "file");
  // An ordinary file in the middle of the path cannot hold a folder, so the call fails.
  EXPECT_EQ(CreateDirectoryTree(Wide(root_ / "file" / "sub").c_str()), 0);
  EXPECT_FALSE(fs::exists(root_ / "file" / "sub"));
}

TEST_F(FileSystemTest, DeleteTreeRemovesReadOnlyFilesAndNeverFollowsLinks) {
  fs::path tree = root_ / "tree";
  fs::create_directories(tree / "a" / "b");
  Touch(tree / "top.txt");
  Touch(tree / "a" / "b" / "locked.txt");
  fs::permissions(tree / "a" / "b" / "locked.txt",
                  fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write, fs::perm_options::remove);
  fs::path outside = root_ / "outside";
  fs::create_directory(outside);
  Touch(outside / "keep.txt");
  // The target must start without owner write, or the last check could not reveal a permission
  // change made through file-link.
  fs::permissions(outside / "keep.txt", fs::perms::owner_write, fs::perm_options::remove);
  std::error_code linked;
  fs::create_directory_symlink(outside, tree / "folder-link", linked);
  if (!linked) fs::create_symlink(outside / "keep.txt", tree / "file-link", linked);
  // Creating links may need a privilege the account lacks. One error code serves both links, and
  // the second is tried only after the first succeeded, so its value here covers either failure.
  if (linked) GTEST_SKIP() << "no symbolic links here: " << linked.message();

  EXPECT_EQ(DeleteTree(Wide(tree).c_str()), 1);
  EXPECT_FALSE(fs::exists(tree));
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));
  // The link's target keeps its read-only state.
  EXPECT_EQ(fs::status(outside / "keep.txt").permissions() & fs::perms::owner_write, fs::perms::none);
}

// A folder that is already gone is reported as a failure, so a caller that only wants it absent
// must allow for 0.
TEST_F(FileSystemTest, DeleteTreeOfMissingFolderFails) { EXPECT_EQ(DeleteTree(Wide(root_ / "missing").c_str()), 0); }

}  // namespace
}  // namespace kv
