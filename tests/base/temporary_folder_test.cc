#include "base/temporary_folder.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#ifndef _WIN32
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../support/environment.h"
#include "../support/scratch_folder.h"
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
  EXPECT_NE(pa.string().back(), kPathSeparator);

#ifndef _WIN32
  // On Windows the folder inherits the user's temporary directory's access list instead.
  struct stat st;
  ASSERT_EQ(stat(pa.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
#endif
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

  // Paths of three characters or fewer are roots and never deleted. The relative name is taken in
  // this test's own folder, so that copies of the test run at once do not share it.
  const fs::path previous = fs::current_path();
  fs::current_path(base);
  {
    TemporaryFolder folder;
    ASSERT_EQ(folder.SetFolder(L"kq3", 1), 1);
  }
  EXPECT_TRUE(fs::is_directory(base / "kq3"));
  fs::current_path(previous);
}

TEST(TemporaryFolder, FoldersMadeAtTheSameMomentAreDistinct) {
  // Many folders made at once must all succeed with names of their own.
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

// Points the user's temporary directory at a private folder for one test, so that folders this
// test plants or abandons are seen by no other process and it sees no one else's.
class PrivateTemporaryDirectory : public ::testing::Test {
 protected:
  // The variable GetTempPathW reads first: TMPDIR here, TMP on Windows.
#ifdef _WIN32
  static constexpr const char* kVariable = "TMP";
#else
  static constexpr const char* kVariable = "TMPDIR";
#endif

  void SetUp() override {
    const char* old = std::getenv(kVariable);
    if (old != nullptr) saved_ = old, had_ = true;
    ASSERT_TRUE(scratch_.ok());
    root_ = scratch_.path();
    kvtest::SetEnvironment(kVariable, root_.string().c_str());
  }
  void TearDown() override {
    if (had_) {
      kvtest::SetEnvironment(kVariable, saved_.c_str());
    } else {
      kvtest::RemoveEnvironment(kVariable);
    }
  }
  std::vector<fs::path> Folders() const {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(root_)) found.push_back(entry.path());
    return found;
  }

  kvtest::ScratchFolder scratch_{"kvbase"};
  fs::path root_;
  std::string saved_;
  bool had_ = false;
};

TEST_F(PrivateTemporaryDirectory, NamesAreRandomAndCarryALockedOwnerFile) {
  TemporaryFolder a;
  TemporaryFolder b;
  const std::string na = PathOf(a).filename().string();
  const std::string nb = PathOf(b).filename().string();
  // "kv" and sixteen upper-case hexadecimal digits.
  const auto has_form = [](const std::string& n) {
    return n.size() == 18 && n.compare(0, 2, "kv") == 0 &&
           n.find_first_not_of("0123456789ABCDEF", 2) == std::string::npos;
  };
  EXPECT_TRUE(has_form(na)) << na;
  EXPECT_TRUE(has_form(nb)) << nb;
  // 64 random bits each: two names sharing more than their prefix would mean a counter, not chance.
  EXPECT_NE(na.substr(2, 8), nb.substr(2, 8));
  EXPECT_TRUE(fs::is_regular_file(PathOf(a) / "kvowner.lock"));
  // A live owner's folder is never taken for abandoned, also not by a sweep of its own process.
  EXPECT_EQ(TemporaryFolder::RemoveAbandoned(), 0);
  EXPECT_TRUE(fs::is_directory(PathOf(a)));
  EXPECT_TRUE(fs::is_directory(PathOf(b)));
}

// The owner is a forked child killed by a signal: Linux only.
#ifndef _WIN32
TEST_F(PrivateTemporaryDirectory, FolderOfAKilledProcessIsRemovedByTheNextOne) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child makes its folder with a body in it, says so, and waits to be killed.
    close(ready[0]);
    auto* folder = new TemporaryFolder();
    LocalWideString file;
    const char ok = folder->CreateTempFile(file) == 1 ? 'y' : 'n';
    if (write(ready[1], &ok, 1) != 1) _exit(2);
    for (;;) pause();
  }
  close(ready[1]);
  char ok = 0;
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  close(ready[0]);
  ASSERT_EQ(ok, 'y');
  std::vector<fs::path> left = Folders();
  ASSERT_EQ(left.size(), 1u);
  // While the child lives its folder stays.
  EXPECT_EQ(TemporaryFolder::RemoveAbandoned(), 0);
  EXPECT_TRUE(fs::is_directory(left[0]));

  ASSERT_EQ(kill(child, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(fs::is_directory(left[0])) << "a killed process cannot remove its folder";
  {
    TemporaryFolder next;
    EXPECT_FALSE(fs::exists(left[0])) << "the next folder made removes the abandoned one";
    EXPECT_EQ(Folders().size(), 1u);
  }
  EXPECT_TRUE(Folders().empty());
}
#endif

TEST_F(PrivateTemporaryDirectory, SweepLeavesWhatIsNotProvablyOurs) {
  // Named like ours but without a lock file (being made, or unknown): kept.
  fs::create_directory(root_ / "kv0123456789ABCDEF");
  std::ofstream(root_ / "kv0123456789ABCDEF" / "data") << "x";
  // Not our name form, even with an unlocked lock file: kept.
  // (Windows names ignore case: there the lower-case form would be the first folder again.)
  std::vector<const char*> others = {"kv1234", "kv0123456789ABCDEF0", "xx0123456789ABCDEF"};
#ifndef _WIN32
  others.push_back("kv0123456789abcdef");
#endif
  for (const char* name : others) {
    fs::create_directory(root_ / name);
    std::ofstream(root_ / name / "kvowner.lock") << "";
  }
  // A file and a link with our name form: kept.
  std::ofstream(root_ / "kvFEDCBA9876543210") << "file";
  fs::create_directory(root_ / "elsewhere");
  std::ofstream(root_ / "elsewhere" / "kvowner.lock") << "";
  std::error_code noLinks;
  fs::create_directory_symlink(root_ / "elsewhere", root_ / "kvAAAAAAAAAAAAAAAA", noLinks);
  // Ours, with an unlocked lock file: removed.
  fs::create_directory(root_ / "kvBBBBBBBBBBBBBBBB");
  std::ofstream(root_ / "kvBBBBBBBBBBBBBBBB" / "kvowner.lock") << "";
  std::ofstream(root_ / "kvBBBBBBBBBBBBBBBB" / "kv1A2B.tmp") << "body";

  EXPECT_EQ(TemporaryFolder::RemoveAbandoned(), 1);
  EXPECT_FALSE(fs::exists(root_ / "kvBBBBBBBBBBBBBBBB"));
  std::vector<const char*> kept = {"kv0123456789ABCDEF", "kvFEDCBA9876543210", "elsewhere"};
  kept.insert(kept.end(), others.begin(), others.end());
  for (const char* name : kept) {
    EXPECT_TRUE(fs::exists(root_ / name)) << name;
  }
  EXPECT_TRUE(fs::exists(root_ / "elsewhere" / "kvowner.lock"));
  // Wine has no symbolic links: there the link part is left out.
  if (!noLinks) {
    EXPECT_TRUE(fs::is_symlink(root_ / "kvAAAAAAAAAAAAAAAA"));
  }
}

}  // namespace
}  // namespace kv
