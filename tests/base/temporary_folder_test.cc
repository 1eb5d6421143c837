#include "base/temporary_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/win.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

fs::path PathOf(TemporaryFolder& folder) {
  LocalWideString path;
  EXPECT_EQ(folder.GetPath(path), 1);
  return path.Get() ? fs::path(std::wstring(path.Get())) : fs::path();
}

TEST(TemporaryFolder, IsPrivateUniqueAndUnderTheTemporaryDirectory) {
  TemporaryFolder a;
  TemporaryFolder b;
  fs::path pa = PathOf(a);
  fs::path pb = PathOf(b);
  ASSERT_TRUE(fs::is_directory(pa));
  ASSERT_TRUE(fs::is_directory(pb));
  EXPECT_NE(pa, pb);
  EXPECT_EQ(a.IsOwned(), 1);

  wchar_t temp[MAX_PATH];
  ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
  EXPECT_EQ(fs::path(std::wstring(temp)).lexically_normal(), pa.parent_path().lexically_normal() / "");
  EXPECT_EQ(pa.filename().string().rfind("kv", 0), 0u);
  EXPECT_NE(pa.string().back(), '/');

  struct stat st;
  ASSERT_EQ(stat(pa.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(TemporaryFolder, TempFilesAndEverythingElseGoWithTheObject) {
  fs::path folder_path;
  {
    TemporaryFolder folder;
    folder_path = PathOf(folder);
    LocalWideString file;
    ASSERT_EQ(folder.CreateTempFile(file), 1);
    fs::path file_path(std::wstring(file.Get()));
    EXPECT_EQ(file_path.parent_path(), folder_path);
    EXPECT_TRUE(fs::is_regular_file(file_path));
    EXPECT_EQ(file_path.extension(), ".tmp");
    EXPECT_EQ(file_path.filename().string().rfind("kv", 0), 0u);
    fs::create_directory(folder_path / "sub");
    std::ofstream(folder_path / "sub" / "ro.txt") << "x";
    fs::permissions(folder_path / "sub" / "ro.txt", fs::perms::all, fs::perm_options::remove);
  }
  EXPECT_FALSE(fs::exists(folder_path));
}

TEST(TemporaryFolder, SetFolderMovesOwnershipAndSparesShortPaths) {
  TemporaryFolder holder;  // a private place for the folders this test points at
  fs::path base = PathOf(holder);
  fs::path given = base / "given";
  {
    TemporaryFolder folder;
    fs::path first = PathOf(folder);
    ASSERT_EQ(folder.SetFolder(given.wstring().c_str(), 0), 1);
    EXPECT_FALSE(fs::exists(first)) << "the owned folder is deleted when re-pointed";
    EXPECT_TRUE(fs::is_directory(given));
    EXPECT_EQ(folder.IsOwned(), 0);
  }
  EXPECT_TRUE(fs::is_directory(given)) << "a folder not owned stays";

  {
    TemporaryFolder folder;
    ASSERT_EQ(folder.SetFolder(given.wstring().c_str(), 1), 1);
  }
  EXPECT_FALSE(fs::exists(given));

  // Paths of three characters or fewer are roots and never deleted; a relative one keeps the test safe.
  fs::path short_path = fs::current_path() / "kq3";
  fs::remove_all(short_path);
  {
    TemporaryFolder folder;
    ASSERT_EQ(folder.SetFolder(L"kq3", 1), 1);
  }
  EXPECT_TRUE(fs::is_directory(short_path));
  fs::remove_all(short_path);
}

TEST(TemporaryFolder, FoldersMadeAtTheSameMomentAreDistinct) {
  // Names come from a clock-based number: many folders made at once must still all succeed.
  constexpr int kThreads = 8;
  constexpr int kEach = 16;
  // Every folder lives until all are made, so a name can only repeat if two were handed out at once.
  std::vector<std::vector<std::unique_ptr<TemporaryFolder>>> held(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&held, t] {
      for (int i = 0; i < kEach; ++i) held[t].push_back(std::make_unique<TemporaryFolder>());
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::set<std::string> distinct;
  for (auto& list : held) {
    for (auto& folder : list) {
      const std::string path = PathOf(*folder).string();
      EXPECT_TRUE(fs::is_directory(path)) << path;
      distinct.insert(path);
    }
  }
  EXPECT_EQ(distinct.size(), static_cast<size_t>(kThreads * kEach));
}

}  // namespace
}  // namespace kv
