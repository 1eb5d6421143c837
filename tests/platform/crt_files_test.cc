// Run-time library files and folders with Windows results: fopen_s, _mkdir, _rmdir, _stat64i32,
// _chmod, _utime64 and _access_s.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "file_test_folder.h"
#include "kvarchiv/platform.h"

namespace {

using CrtFilesTest = FileTestFolder;

// Rows run in order against three prepared paths: a plain file, a folder and a read-only file. The
// code in a row must come back as the return value and, on failure, also in errno, with the output
// pointer set to null. Rows that create a file use a fresh name, so "wbx" finds nothing in its way
// while "wx" on "existing" gives EEXIST.
TEST_F(CrtFilesTest, FopenSModesAndErrors) {
  std::ofstream(Path("existing")) << "old";
  ASSERT_EQ(_mkdir(Path("folder").c_str()), 0);
  std::ofstream(Path("locked")) << "keep";
  // The content has to be written before the write permission goes, or the stream could not fill
  // the file.
  ASSERT_EQ(_chmod(Path("locked").c_str(), _S_IREAD), 0);
  // The EINVAL rows with a name use a file that exists, so the mode string alone causes the
  // refusal: "rw" holds two access letters, "rbb" repeats a letter, and "rx" joins the exclusive
  // flag to reading.
  struct Case {
    const char* name;
    const char* mode;
    errno_t result;
  } cases[] = {
      {"existing", "rb", 0},       {"existing", "r+t", 0},
      {"new-w", "w", 0},           {"new-wx", "wbx", 0},
      {"existing", "wx", EEXIST},  {"absent", "r", ENOENT},
      {"absent/x", "w", ENOENT},   {"folder", "r", EACCES},
      {"locked", "w", EACCES},     {"locked", "a", EACCES},
      {"locked", "r+", EACCES},    {"locked", "rb", 0},
      {"existing", "rw", EINVAL},  {"existing", "z", EINVAL},
      {"existing", "rbb", EINVAL}, {"existing", "r, ccs=UTF-8", EINVAL},
      {"existing", "rx", EINVAL},  {"", "r", EINVAL},
  };
  for (const Case& c : cases) {
    // A non-null marker that is not dereferenced. If a failing fopen_s left the pointer alone, it
    // would still be 1 and the null check below would catch it.
    FILE* file = reinterpret_cast<FILE*>(1);
    errno = 0;
    // The empty name bypasses Path so that fopen_s receives a truly empty string.
    const std::string path = *c.name == '\0' ? std::string() : Path(c.name);
    EXPECT_EQ(fopen_s(&file, path.c_str(), c.mode), c.result) << c.name << " " << c.mode;
    if (c.result == 0) {
      // An assertion rather than an expectation, because fclose must not be reached with a null
      // pointer.
      ASSERT_NE(file, nullptr);
      fclose(file);
    } else {
      EXPECT_EQ(file, nullptr) << c.name << " " << c.mode;
      EXPECT_EQ(errno, c.result) << c.name << " " << c.mode;
    }
  }
  EXPECT_EQ(fopen_s(nullptr, Path("existing").c_str(), "r"), EINVAL);
}

TEST_F(CrtFilesTest, FopenSWritesTruncatesAndAppends) {
  FILE* file = nullptr;
  ASSERT_EQ(fopen_s(&file, Path("f").c_str(), "wb"), 0);
  fputs("first\r\n", file);
  fclose(file);
  ASSERT_EQ(fopen_s(&file, Path("f").c_str(), "ab"), 0);
  fputs("second", file);
  fclose(file);
  // Zero-filled and longer than the 13 bytes read, so the text ends in a terminator for the string
  // comparison.
  char text[32] = {};
  ASSERT_EQ(fopen_s(&file, Path("f").c_str(), "rb"), 0);
  // "first\r\n" is 7 bytes and "second" is 6. The sum of 13 shows that "ab" kept the old content
  // and that binary mode left the line end as written.
  EXPECT_EQ(fread(text, 1, sizeof(text), file), 13u);
  fclose(file);
  EXPECT_STREQ(text, "first\r\nsecond");
  // "w+" empties the file but still allows reading, so a read of 0 bytes proves the truncation
  // through the same handle.
  ASSERT_EQ(fopen_s(&file, Path("f").c_str(), "w+"), 0);
  EXPECT_EQ(fread(text, 1, sizeof(text), file), 0u);
  fclose(file);
}

TEST_F(CrtFilesTest, MkdirAndRmdir) {
  std::ofstream(Path("plain")) << "x";
  EXPECT_EQ(_mkdir(Path("d").c_str()), 0);
  // The function pointer lets one table hold failures of both calls. The rows depend on "plain"
  // and "d" having been made above. Removing a plain file reports ENOTEMPTY, the same code as for
  // a folder with content.
  struct Case {
    int (*call)(const char*);
    const char* name;
    int error;
  } failures[] = {
      {_mkdir, "d", EEXIST},      {_mkdir, "plain", EEXIST},    {_mkdir, "absent/d", ENOENT},
      {_rmdir, "absent", ENOENT}, {_rmdir, "plain", ENOTEMPTY},
  };
  for (const Case& c : failures) {
    // Successful calls need not clear errno, so without this reset a value from an earlier row
    // could satisfy the check.
    errno = 0;
    EXPECT_EQ(c.call(Path(c.name).c_str()), -1) << c.name;
    EXPECT_EQ(errno, c.error) << c.name;
  }
  std::ofstream(Path("d/inner")) << "x";
  errno = 0;
  EXPECT_EQ(_rmdir(Path("d").c_str()), -1);
  EXPECT_EQ(errno, ENOTEMPTY);
  // The folder must be empty before the last _rmdir can succeed.
  std::filesystem::remove(Path("d/inner"));
  EXPECT_EQ(_rmdir(Path("d").c_str()), 0);
}

TEST_F(CrtFilesTest, StatReportsWindowsModeSizeAndTimes) {
  std::ofstream(Path("file")) << "12345";
  // 0640 gives group and others less than the owner, yet the mode reported below is 0666: the
  // result follows whether the file is read-only, not the separate permission groups.
  ASSERT_EQ(chmod(Path("file").c_str(), 0640), 0);
  // utimensat takes the access time first and the modification time second. Two different values
  // reveal a swap.
  const timespec times[2] = {{1000000000, 0}, {1458045045, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, Path("file").c_str(), times, 0), 0);
  struct _stat64i32 status;
  ASSERT_EQ(_stat64i32(Path("file").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode, _S_IFREG | 0666);  // read and write for everyone, as Windows shows it
  EXPECT_EQ(status.st_size, 5);
  EXPECT_EQ(status.st_mtime, 1458045045);
  EXPECT_EQ(status.st_atime, 1000000000);
  EXPECT_EQ(status.st_nlink, 1);

  ASSERT_EQ(_chmod(Path("file").c_str(), _S_IREAD), 0);
  ASSERT_EQ(_stat64i32(Path("file").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode, _S_IFREG | 0444);

  // A folder reports size 0 whatever the file system stores for it.
  ASSERT_EQ(_stat64i32(root_.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode, _S_IFDIR | 0777);
  EXPECT_EQ(status.st_size, 0);

  errno = 0;
  EXPECT_EQ(_stat64i32(Path("absent").c_str(), &status), -1);
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(CrtFilesTest, ChmodTogglesOnlyReadOnly) {
  std::ofstream(Path("tool")) << "x";
  ASSERT_EQ(chmod(Path("tool").c_str(), 0754), 0);
  ASSERT_EQ(_chmod(Path("tool").c_str(), _S_IREAD), 0);
  // The platform's own stat is needed here, because _stat64i32 flattens the permission bits and
  // would hide a lost execute bit.
  struct stat status;
  ASSERT_EQ(stat(Path("tool").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0554u);  // write bits gone, execute and read kept
  EXPECT_EQ(GetFileAttributesA(Path("tool").c_str()) & FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_READONLY);
  // Going back from 0554 to 0754 adds just the owner's write bit (0200). Group and others, which
  // had no write permission at the start, do not gain it.
  ASSERT_EQ(_chmod(Path("tool").c_str(), _S_IREAD | _S_IWRITE), 0);
  ASSERT_EQ(stat(Path("tool").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0754u);  // the owner may write again
  errno = 0;
  EXPECT_EQ(_chmod(Path("absent").c_str(), _S_IWRITE), -1);
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(CrtFilesTest, UtimeSetsTimesButNotOnReadOnlyFilesOrFolders) {
  std::ofstream(Path("file")) << "x";
  // The access time comes first in this structure, then the modification time, as the two checks
  // below confirm.
  struct __utimbuf64 times = {1458045045, 1107936426};
  ASSERT_EQ(_utime64(Path("file").c_str(), &times), 0);
  struct _stat64i32 status;
  ASSERT_EQ(_stat64i32(Path("file").c_str(), &status), 0);
  EXPECT_EQ(status.st_mtime, 1107936426);
  EXPECT_EQ(status.st_atime, 1458045045);

  ASSERT_EQ(_chmod(Path("file").c_str(), _S_IREAD), 0);
  struct __utimbuf64 later = {1500000000, 1500000000};
  errno = 0;
  EXPECT_EQ(_utime64(Path("file").c_str(), &later), -1);
  EXPECT_EQ(errno, EACCES);
  ASSERT_EQ(_stat64i32(Path("file").c_str(), &status), 0);
  EXPECT_EQ(status.st_mtime, 1107936426);  // a read-only file keeps its time

  errno = 0;
  EXPECT_EQ(_utime64(root_.c_str(), &later), -1);
  EXPECT_EQ(errno, EACCES);
  struct __utimbuf64 negative = {-1, 0};
  // A fresh writable file is needed, since "file" is read-only by now and would give EACCES before
  // the negative time could be judged.
  std::ofstream(Path("other")) << "x";
  errno = 0;
  EXPECT_EQ(_utime64(Path("other").c_str(), &negative), -1);
  EXPECT_EQ(errno, EINVAL);
  // A null time pointer is accepted, unlike a negative time.
  EXPECT_EQ(_utime64(Path("other").c_str(), nullptr), 0);
}

TEST_F(CrtFilesTest, AccessSChecksExistenceAndReadOnly) {
  std::ofstream(Path("file")) << "x";
  std::ofstream(Path("locked")) << "x";
  ASSERT_EQ(_chmod(Path("locked").c_str(), _S_IREAD), 0);
  // Mode 0 asks for existence, 2 for writing, 4 for reading and 6 for both. A read-only file
  // therefore fails 2 and 6 but passes 0 and 4, and mode 1 is refused even though the file exists.
  struct Case {
    const char* name;
    int mode;
    errno_t result;
  } cases[] = {
      {"file", 0, 0},        {"file", 2, 0},        {"file", 6, 0},        {"locked", 0, 0},        {"locked", 4, 0},
      {"locked", 2, EACCES}, {"locked", 6, EACCES}, {"absent", 0, ENOENT}, {"absent/x", 0, ENOENT}, {"file", 1, EINVAL},
  };
  for (const Case& c : cases) {
    errno = 0;
    EXPECT_EQ(_access_s(Path(c.name).c_str(), c.mode), c.result) << c.name << " " << c.mode;
    if (c.result != 0) {
      EXPECT_EQ(errno, c.result) << c.name << " " << c.mode;
    }
  }
  EXPECT_EQ(_access_s(root_.c_str(), 2), 0);  // folders are never read-only here
}

}  // namespace
