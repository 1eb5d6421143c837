// What an open handle tells and does beyond reading and writing: what it leads to (GetFileType,
// GetFileInformationByHandle), flushing to the disk, byte-range locks between handles and
// processes, renames with MoveFileEx, and the 64-bit file status. Opening a FIFO never waits.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "file_test_folder.h"
#include "kvarchiv/platform.h"

namespace {

namespace fs = std::filesystem;

// Checks what open handles report and do beyond plain reading and writing, how byte-range locks
// behave between handles and between processes, and how renames and the 64-bit status treat items
// of different kinds. The Open helper shares reading and writing, so two handles can be on one
// file at once, as the lock test needs. Text helpers built on C++ streams prepare and check
// contents apart from the calls under test. The lock test also forks a child that is killed while
// it holds a lock.
class FileHandlesTest : public FileTestFolder {
 protected:
  void WriteText(const std::string& name, const std::string& text) const { std::ofstream(Path(name)) << text; }
  // A missing file reads as an empty string, so this alone does not prove that a file exists.
  std::string ReadText(const std::string& name) const {
    std::ifstream in(Path(name));
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // With sharing granted both ways, a refusal in these tests comes from the access asked for, the
  // item or a lock, not from the sharing mode. A failed open returns INVALID_HANDLE_VALUE, with
  // the last error left for the caller.
  static HANDLE Open(const std::string& path, DWORD access, DWORD disposition = OPEN_EXISTING) {
    return CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, disposition,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
  }
};

TEST_F(FileHandlesTest, FifoOpensWithoutWaitingAndSaysWhatItIs) {
  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
  // No writer exists: a plain open for reading would wait for one for ever.
  HANDLE fifo = Open(Path("fifo"), GENERIC_READ);
  ASSERT_NE(fifo, INVALID_HANDLE_VALUE) << GetLastError();
  EXPECT_EQ(GetFileType(fifo), FILE_TYPE_PIPE);
  CloseHandle(fifo);
  // Nor for writing without a reader: that fails at once instead.
  EXPECT_EQ(Open(Path("fifo"), GENERIC_WRITE), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_NOT_CONNECTED));
  // fopen_s shares the open step.
  FILE* stream = nullptr;
  // fopen_s returns an error code, so 0 is success. This open too would hang without a writer if
  // it waited.
  ASSERT_EQ(fopen_s(&stream, Path("fifo").c_str(), "rb"), 0);
  fclose(stream);

  WriteText("file", "x");
  HANDLE file = Open(Path("file"), GENERIC_READ);
  EXPECT_EQ(GetFileType(file), FILE_TYPE_DISK);
  CloseHandle(file);
  HANDLE device = Open("/dev/null", GENERIC_READ);
  EXPECT_EQ(GetFileType(device), FILE_TYPE_CHAR);
  CloseHandle(device);
  SetLastError(0);
  // The unknown type alone does not say why, so the last error is checked with it.
  EXPECT_EQ(GetFileType(nullptr), FILE_TYPE_UNKNOWN);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(FileHandlesTest, FileInformationNamesOneFileWhateverTheName) {
  WriteText("a", "twelve bytes");
  WriteText("b", "other");
  // A hard link is a second name of the same file, while the symbolic link below is a separate
  // item that the open follows to "a".
  fs::create_hard_link(Path("a"), Path("hard"));
  fs::create_symlink(Path("a"), Path("link"));
  auto identity = [&](const std::string& name, BY_HANDLE_FILE_INFORMATION& info) {
    // Access 0 asks for neither reading nor writing and is enough to query the information.
    HANDLE file = Open(Path(name), 0);
    EXPECT_NE(file, INVALID_HANDLE_VALUE) << name;
    EXPECT_TRUE(GetFileInformationByHandle(file, &info)) << name;
    CloseHandle(file);
  };
  BY_HANDLE_FILE_INFORMATION a, hard, link, b;
  identity("a", a);
  identity("hard", hard);
  identity("link", link);
  identity("b", b);
  // A file index is unique only within its volume, so the serial number and both halves of the
  // index must agree.
  auto same = [](const BY_HANDLE_FILE_INFORMATION& x, const BY_HANDLE_FILE_INFORMATION& y) {
    return x.dwVolumeSerialNumber == y.dwVolumeSerialNumber && x.nFileIndexHigh == y.nFileIndexHigh &&
           x.nFileIndexLow == y.nFileIndexLow;
  };
  EXPECT_TRUE(same(a, hard));
  EXPECT_TRUE(same(a, link));
  EXPECT_FALSE(same(a, b));
  EXPECT_EQ(a.nFileSizeLow, 12u);
  // The names "a" and "hard" count; the symbolic link does not.
  EXPECT_EQ(a.nNumberOfLinks, 2u);
  EXPECT_EQ(a.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
}

TEST_F(FileHandlesTest, FlushNeedsWriteAccess) {
  HANDLE file = Open(Path("f"), GENERIC_WRITE, CREATE_NEW);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(file, "data", 4, &written, nullptr));
  EXPECT_TRUE(FlushFileBuffers(file));
  CloseHandle(file);
  file = Open(Path("f"), GENERIC_READ);
  // The access of the handle decides: the same file flushed through the writing handle above.
  EXPECT_FALSE(FlushFileBuffers(file));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  CloseHandle(file);
}

TEST_F(FileHandlesTest, LocksExcludeOtherHandlesAndGoWithTheHandleOrTheProcess) {
  WriteText("lock", "");
  // The structure carries the start of the range, here byte 0. The length comes from two
  // arguments, 1 for the low half and 0 for the high half. The file is empty, so the locked byte
  // lies past its end.
  OVERLAPPED at{};
  // Without the second flag a conflicting request would wait, and since this same thread holds the
  // other lock, the test would never go on.
  const DWORD now = LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY;
  HANDLE first = Open(Path("lock"), GENERIC_READ | GENERIC_WRITE);
  HANDLE second = Open(Path("lock"), GENERIC_READ | GENERIC_WRITE);
  ASSERT_TRUE(LockFileEx(first, now, 0, 1, 0, &at));
  // Another handle of the same process is excluded, as on Windows.
  EXPECT_FALSE(LockFileEx(second, now, 0, 1, 0, &at));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_LOCK_VIOLATION));
  // Another range is free.
  OVERLAPPED elsewhere{};
  elsewhere.Offset = 10;
  EXPECT_TRUE(LockFileEx(second, now, 0, 1, 0, &elsewhere));
  EXPECT_TRUE(UnlockFileEx(second, 0, 1, 0, &elsewhere));
  EXPECT_TRUE(UnlockFileEx(first, 0, 1, 0, &at));
  // The handle refused above gets byte 0 once the first has unlocked it.
  EXPECT_TRUE(LockFileEx(second, now, 0, 1, 0, &at));
  // Closing the handle releases its lock.
  CloseHandle(second);
  EXPECT_TRUE(LockFileEx(first, now, 0, 1, 0, &at));
  CloseHandle(first);

  // A lock of a process that was killed is gone with it.
  int ready[2];
  // The child reports through this pipe once it has tried to lock, so the parent does not test the
  // range too early.
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(ready[0]);
    HANDLE held = Open(Path("lock"), GENERIC_READ | GENERIC_WRITE);
    OVERLAPPED start{};
    const char ok = LockFileEx(held, now, 0, 1, 0, &start) ? 'y' : 'n';
    if (write(ready[1], &ok, 1) != 1) _exit(2);
    // The child never unlocks or closes, so only its death can release the lock. It also never
    // returns into the test framework, where it would run the remaining tests a second time.
    for (;;) pause();
  }
  // With the parent's copy of the writing end closed, a child that dies before reporting makes the
  // read return 0 instead of blocking for ever.
  close(ready[1]);
  char ok = 0;
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  close(ready[0]);
  ASSERT_EQ(ok, 'y');
  HANDLE third = Open(Path("lock"), GENERIC_READ | GENERIC_WRITE);
  // Proves that the child's lock excludes this process, without which the success after the kill
  // would mean nothing.
  EXPECT_FALSE(LockFileEx(third, now, 0, 1, 0, &at));
  ASSERT_EQ(kill(child, SIGKILL), 0);
  int status = 0;
  // kill only sends the signal; waiting makes sure the process has ended before the lock is tried
  // again.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(LockFileEx(third, now, 0, 1, 0, &at));
  CloseHandle(third);

  // An exclusive lock needs write access; a range of no bytes is refused.
  HANDLE reader = Open(Path("lock"), GENERIC_READ);
  EXPECT_FALSE(LockFileEx(reader, now, 0, 1, 0, &at));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  // Without the exclusive flag the lock is shared, and read access is enough for that.
  EXPECT_TRUE(LockFileEx(reader, LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at));
  EXPECT_FALSE(LockFileEx(reader, LOCKFILE_FAIL_IMMEDIATELY, 0, 0, 0, &at));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  CloseHandle(reader);
}

TEST_F(FileHandlesTest, MoveFileExReplacesOnlyWhenAskedAndNeverAFolderOrReadOnlyFile) {
  const struct {
    const char* what;
    const char* target;  // what is at the new name first: null nothing, "file", "dir", "readonly"
    DWORD flags;
    bool moves;
    // Compared only in rows where the move fails.
    DWORD error;
  } cases[] = {
      {"to a free name", nullptr, 0, true, 0},
      {"over a file without the flag", "file", 0, false, ERROR_ALREADY_EXISTS},
      {"over a file", "file", MOVEFILE_REPLACE_EXISTING, true, 0},
      {"over a file, written through", "file", MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH, true, 0},
      {"over a folder", "dir", MOVEFILE_REPLACE_EXISTING, false, ERROR_ACCESS_DENIED},
      {"over a read-only file", "readonly", MOVEFILE_REPLACE_EXISTING, false, ERROR_ACCESS_DENIED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A successful move leaves "to" behind and uses up "from", so every row clears the one and
    // writes the other anew.
    fs::remove_all(Path("to"));
    WriteText("from", "new");
    if (c.target != nullptr && std::string(c.target) == "dir") fs::create_directory(Path("to"));
    if (c.target != nullptr && std::string(c.target) != "dir") WriteText("to", "old");
    // Leaves no write bit at all, which makes the file count as read-only.
    if (c.target != nullptr && std::string(c.target) == "readonly") fs::permissions(Path("to"), fs::perms::owner_read);
    SetLastError(0);
    EXPECT_EQ(MoveFileExA(Path("from").c_str(), Path("to").c_str(), c.flags), c.moves ? TRUE : FALSE);
    if (c.moves) {
      EXPECT_EQ(ReadText("to"), "new");
      EXPECT_FALSE(fs::exists(Path("from")));
    } else {
      EXPECT_EQ(GetLastError(), c.error);
      // A refused move must leave the source in place with its text.
      EXPECT_EQ(ReadText("from"), "new");
    }
    // Restores write permission so that nothing after this row meets a read-only target.
    if (fs::is_regular_file(Path("to"))) fs::permissions(Path("to"), fs::perms::owner_all);
  }
  // "to2" is a free name, so only the missing source can be the reason for the failure.
  EXPECT_FALSE(MoveFileExA(Path("missing").c_str(), Path("to2").c_str(), 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(FileHandlesTest, Stat64ReportsLargeSizesAndWhatAnItemIs) {
  WriteText("big", "");
  // Extends the file without writing 5 GiB of data. The size, 5368709120, is beyond what 32 bits
  // can hold.
  fs::resize_file(Path("big"), 5ull << 30);
  struct _stat64 status;
  ASSERT_EQ(_stat64(Path("big").c_str(), &status), 0);
  EXPECT_EQ(status.st_size, static_cast<int64_t>(5ull << 30));
  EXPECT_EQ(status.st_mode & _S_IFMT, _S_IFREG);
  struct stat posix;
  ASSERT_EQ(stat(Path("big").c_str(), &posix), 0);
  EXPECT_EQ(status.st_mtime, posix.st_mtime);
  // The 32-bit status cannot tell that size.
  struct _stat64i32 small;
  errno = 0;
  // Cutting the size to 32 bits would report 1 GiB, so the call has to fail instead.
  EXPECT_EQ(_stat64i32(Path("big").c_str(), &small), -1);
  EXPECT_EQ(errno, EOVERFLOW);

  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
  ASSERT_EQ(_stat64(Path("fifo").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & _S_IFMT, _S_IFIFO);
  ASSERT_EQ(_stat64("/dev/null", &status), 0);
  EXPECT_EQ(status.st_mode & _S_IFMT, _S_IFCHR);
  ASSERT_EQ(_stat64(root_.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & _S_IFMT, _S_IFDIR);
  // Folders report size 0 here, although the host's own stat may give them another size.
  EXPECT_EQ(status.st_size, 0);
  errno = 0;
  EXPECT_EQ(_stat64(Path("missing").c_str(), &status), -1);
  EXPECT_EQ(errno, ENOENT);
}

}  // namespace
