// Files: CreateFile dispositions and errors, reading and writing, attributes, and the read-only rule
// (which must hold although the tests may run as root).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "file_test_folder.h"
#include "kvarchiv/platform.h"

namespace {

// Exercises the Windows file calls of the platform layer on real files: what CreateFile does for
// each disposition, how reads, writes and seeks move the position, which error a bad path gives,
// and how attributes and times map to those of the host. The two helpers go through C++ streams,
// so contents are prepared and checked without the calls under test. Where an error code matters,
// tests often set the last error to a known value first, since a stale value could otherwise pass
// for the expected one.
class FilesTest : public FileTestFolder {
 protected:
  // The temporary stream is closed at the end of the statement, so the text is in the file before
  // the next call looks at it. An existing file is truncated first.
  void WriteText(const std::string& name, const std::string& text) const { std::ofstream(Path(name)) << text; }

  // A file that cannot be opened reads as an empty string, so this cannot tell a missing file from
  // an empty one.
  std::string ReadText(const std::string& name) const {
    std::ifstream in(Path(name));
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
};

TEST_F(FilesTest, DispositionsOnMissingAndExistingFiles) {
  // CREATE_ALWAYS and OPEN_ALWAYS succeed on an existing file and still report
  // ERROR_ALREADY_EXISTS, so a caller must judge success by the handle and not by the last error.
  struct Case {
    DWORD disposition;
    bool exists;
    bool opens;
    DWORD error;
    const char* content_after;  // null: no file afterwards
  } cases[] = {
      {CREATE_NEW, false, true, 0, ""},
      {CREATE_NEW, true, false, ERROR_FILE_EXISTS, "old"},
      {CREATE_ALWAYS, false, true, 0, ""},
      {CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS, ""},
      {OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
      {OPEN_EXISTING, true, true, 0, "old"},
      {OPEN_ALWAYS, false, true, 0, ""},
      {OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS, "old"},
      {TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
      {TRUNCATE_EXISTING, true, true, 0, ""},
  };
  int index = 0;
  for (const Case& c : cases) {
    // Each row gets a name of its own, so no row meets a file left by an earlier one.
    const std::string name = "case" + std::to_string(index++);
    if (c.exists) WriteText(name, "old");
    // No row expects 12345, so the rows with error 0 prove that a successful open resets the last
    // error instead of leaving it alone.
    SetLastError(12345);
    HANDLE file = CreateFileA(Path(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, c.disposition,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    // Taken at once, because the close and the checks below may change the last error.
    const DWORD error = GetLastError();
    EXPECT_EQ(file != INVALID_HANDLE_VALUE, c.opens) << name;
    EXPECT_EQ(error, c.error) << name;
    if (file != INVALID_HANDLE_VALUE) {
      EXPECT_TRUE(CloseHandle(file));
    }
    // ReadText would give "" for a missing file too, so absence is checked through the attributes.
    if (c.content_after == nullptr) {
      EXPECT_EQ(GetFileAttributesA(Path(name).c_str()), INVALID_FILE_ATTRIBUTES) << name;
    } else {
      EXPECT_EQ(ReadText(name), c.content_after) << name;
    }
  }
}

TEST_F(FilesTest, ReadWriteSizeAndPointer) {
  HANDLE file =
      CreateFileA(Path("data").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  std::vector<char> bytes(10000);
  // The pattern repeats only every 256 bytes, so a read from a nearby wrong position shows. Byte
  // 9990, for example, is 9990 * 7 = 69930, which is 42 modulo 256, while byte 0 is 0.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
  EXPECT_EQ(written, bytes.size());
  char byte;
  // Starts at 99 so that the zero expected below must come from the failing call.
  DWORD read = 99;
  SetLastError(0);
  EXPECT_FALSE(ReadFile(file, &byte, 1, &read, nullptr));  // opened for writing only
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(read, 0u);
  // A file handle counts as signalled, so even a wait with no timeout succeeds.
  EXPECT_EQ(WaitForSingleObject(file, 0), WAIT_OBJECT_0);
  DWORD code;
  EXPECT_FALSE(GetExitCodeThread(file, &code));  // a file is no thread
  ASSERT_TRUE(CloseHandle(file));
  // The first close ended the handle's life. No other handle is opened in between that could take
  // over its value.
  EXPECT_FALSE(CloseHandle(file));

  file = CreateFileA(Path("data").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                     FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  // Starts at 99 to show that the upper 32 bits of the size are really written, even when they are
  // zero.
  DWORD high = 99;
  EXPECT_EQ(GetFileSize(file, &high), 10000u);
  EXPECT_EQ(high, 0u);
  EXPECT_EQ(SetFilePointer(file, 9990, nullptr, FILE_BEGIN), 9990u);
  std::vector<char> tail(100);
  // Asks for 100 bytes with only 10 left: a short read is a success, and the count alone tells how
  // much of the buffer is valid.
  ASSERT_TRUE(ReadFile(file, tail.data(), 100, &read, nullptr));
  EXPECT_EQ(read, 10u);
  EXPECT_EQ(std::vector<char>(tail.begin(), tail.begin() + 10), std::vector<char>(bytes.end() - 10, bytes.end()));
  ASSERT_TRUE(ReadFile(file, tail.data(), 100, &read, nullptr));  // at the end: TRUE with nothing
  EXPECT_EQ(read, 0u);
  // The reads left the position at 10000; ten back from the end is 9990.
  EXPECT_EQ(SetFilePointer(file, -10, nullptr, FILE_END), 9990u);
  // 9990 - 20000 is -10010, which lies before the start of the file.
  EXPECT_EQ(SetFilePointer(file, -20000, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NEGATIVE_SEEK));
  // The 64-bit form: positions past 4 GiB are fine for it, before the start are not.
  LARGE_INTEGER move, at;
  move.QuadPart = -10;
  ASSERT_TRUE(SetFilePointerEx(file, move, &at, FILE_END));
  EXPECT_EQ(at.QuadPart, 9990);
  move.QuadPart = 5;
  // Moves from the 9990 just set to 9995, which leaves five bytes for the read that follows.
  ASSERT_TRUE(SetFilePointerEx(file, move, &at, FILE_CURRENT));
  EXPECT_EQ(at.QuadPart, 9995);
  ASSERT_TRUE(ReadFile(file, tail.data(), 100, &read, nullptr));
  EXPECT_EQ(read, 5u);
  // 5 * 2^32 is 20 GiB, far past the 10000 bytes of the file. Seeking there is allowed, and the
  // new position need not be asked for.
  move.QuadPart = 5LL << 32;
  ASSERT_TRUE(SetFilePointerEx(file, move, nullptr, FILE_BEGIN));
  // 5 * 2^32 - 6 * 2^32 is -2^32. The distance does not fit in 32 bits, so cutting it short would
  // hide the negative result.
  move.QuadPart = -(6LL << 32);
  EXPECT_FALSE(SetFilePointerEx(file, move, &at, FILE_CURRENT));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NEGATIVE_SEEK));
  // 7 is none of the three origins, so the call is refused for its argument, not for the position.
  EXPECT_FALSE(SetFilePointerEx(file, move, &at, 7));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // This handle was opened for reading only, the reverse of the check on the first handle.
  EXPECT_FALSE(WriteFile(file, "x", 1, &written, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_TRUE(CloseHandle(file));
}

TEST_F(FilesTest, MissingPathsGiveFileOrPathNotFound) {
  WriteText("plain", "x");
  // Only the last name decides between the two errors: if just that is absent, the file is not
  // found. A missing folder before it, or a plain file in a folder's place as in "plain/file",
  // makes it the path. An empty name counts as a path error too.
  struct Case {
    std::string path;
    DWORD error;
  } cases[] = {
      {Path("absent"), ERROR_FILE_NOT_FOUND},
      {Path("absent-folder/file"), ERROR_PATH_NOT_FOUND},
      {Path("plain/file"), ERROR_PATH_NOT_FOUND},
      {"", ERROR_PATH_NOT_FOUND},
  };
  for (const Case& c : cases) {
    // Reset before each of the three calls, so that none can pass on the error of the call before
    // it.
    SetLastError(0);
    EXPECT_EQ(CreateFileA(c.path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), c.error) << c.path;
    SetLastError(0);
    EXPECT_EQ(GetFileAttributesA(c.path.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), c.error) << c.path;
    SetLastError(0);
    EXPECT_FALSE(DeleteFileA(c.path.c_str()));
    EXPECT_EQ(GetLastError(), c.error) << c.path;
  }
  // A new file in a missing folder.
  EXPECT_EQ(CreateFileA(Path("absent-folder/new").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

TEST_F(FilesTest, ReadOnlyFilesRefuseWritingAndDeletionUntilCleared) {
  WriteText("locked", "keep");
  const std::string path = Path("locked");
  ASSERT_TRUE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY));
  // The read-only bit is added to the archive bit that a plain file reports anyway.
  EXPECT_EQ(GetFileAttributesA(path.c_str()), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE);
  struct stat status;
  ASSERT_EQ(stat(path.c_str(), &status), 0);
  // 0222 covers the write bits of owner, group and others; read-only means that all three are off.
  EXPECT_EQ(status.st_mode & 0222, 0u);

  // CREATE_NEW is left out because it fails on any existing file with ERROR_FILE_EXISTS, read-only
  // or not.
  const DWORD refused_dispositions[] = {OPEN_EXISTING, OPEN_ALWAYS, CREATE_ALWAYS, TRUNCATE_EXISTING};
  for (DWORD disposition : refused_dispositions) {
    SetLastError(0);
    EXPECT_EQ(CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, disposition, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED)) << disposition;
  }
  SetLastError(0);
  EXPECT_FALSE(DeleteFileA(path.c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  // CREATE_ALWAYS and TRUNCATE_EXISTING must be refused before they empty the file, or the text
  // would be gone here.
  EXPECT_EQ(ReadText("locked"), "keep");

  HANDLE reader = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(reader, INVALID_HANDLE_VALUE);
  CloseHandle(reader);

  // FILE_ATTRIBUTE_NORMAL lacks the read-only bit, so setting it clears that state. Reading back
  // gives the archive bit, not NORMAL.
  ASSERT_TRUE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(GetFileAttributesA(path.c_str()), static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE));
  EXPECT_TRUE(DeleteFileA(path.c_str()));
}

TEST_F(FilesTest, CreatingWithReadOnlyKeepsTheHandleWritable) {
  const std::string path = Path("new-locked");
  // The attribute binds later opens, not the handle that creates the file. Its write access was
  // granted at creation, so the text can still be written.
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_READONLY, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD written;
  EXPECT_TRUE(WriteFile(file, "abc", 3, &written, nullptr));
  CloseHandle(file);
  EXPECT_EQ(GetFileAttributesA(path.c_str()) & FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(ReadText("new-locked"), "abc");
}

TEST_F(FilesTest, AttributeMappingAndFileTimes) {
  WriteText("file", "12345");
  ASSERT_EQ(mkdir(Path("folder").c_str(), 0755), 0);
  ASSERT_EQ(symlink(Path("file").c_str(), Path("link").c_str()), 0);
  ASSERT_EQ(symlink(Path("gone").c_str(), Path("dangling").c_str()), 0);
  EXPECT_EQ(GetFileAttributesA(Path("file").c_str()), static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE));
  EXPECT_EQ(GetFileAttributesW(std::filesystem::path(Path("folder")).wstring().c_str()),
            static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
  EXPECT_EQ(GetFileAttributesA(Path("link").c_str()), FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_REPARSE_POINT);
  // A link whose target is missing still yields attributes instead of a not-found error.
  EXPECT_EQ(GetFileAttributesA(Path("dangling").c_str()), FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_REPARSE_POINT);
  // Attributes without a counterpart are accepted; a folder keeps its state.
  EXPECT_TRUE(SetFileAttributesA(Path("file").c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
  EXPECT_EQ(GetFileAttributesA(Path("file").c_str()), static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE));
  EXPECT_TRUE(SetFileAttributesA(Path("folder").c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(GetFileAttributesA(Path("folder").c_str()), static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));

  // 15 March 2016 12:30:45.5 UTC.
  const timespec times[2] = {{1458045045, 500000000}, {1458045045, 500000000}};
  // Sets the access and the modification time alike, so the expected write time below is exact.
  ASSERT_EQ(utimensat(AT_FDCWD, Path("file").c_str(), times, 0), 0);
  WIN32_FILE_ATTRIBUTE_DATA data{};
  ASSERT_TRUE(GetFileAttributesExA(Path("file").c_str(), GetFileExInfoStandard, &data));
  EXPECT_EQ(data.nFileSizeLow, 5u);
  EXPECT_EQ(data.nFileSizeHigh, 0u);
  // FILETIME keeps its 64-bit count in two 32-bit halves, which are joined here before comparing.
  const uint64_t write =
      (static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
  // FILETIME counts 100 ns ticks from 1601, and 11644473600 seconds lie between 1601 and 1970. The
  // half second adds 5000000 ticks.
  EXPECT_EQ(write, (1458045045ull + 11644473600ull) * 10000000ull + 5000000ull);
  SYSTEMTIME fields{};
  ASSERT_TRUE(FileTimeToSystemTime(&data.ftLastWriteTime, &fields));
  EXPECT_EQ(fields.wYear, 2016);
  EXPECT_EQ(fields.wMonth, 3);
  EXPECT_EQ(fields.wDay, 15);
  EXPECT_EQ(fields.wHour, 12);
  EXPECT_EQ(fields.wMinute, 30);
  EXPECT_EQ(fields.wSecond, 45);
  EXPECT_EQ(fields.wMilliseconds, 500);

  ASSERT_TRUE(
      GetFileAttributesExW(std::filesystem::path(Path("folder")).wstring().c_str(), GetFileExInfoStandard, &data));
  EXPECT_EQ(data.dwFileAttributes, static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
  // The structure still held the 5 of the file queried before, so this zero must have been written
  // for the folder.
  EXPECT_EQ(data.nFileSizeLow, 0u);
  // This value only marks the end of the enumeration and is no level that can be queried.
  EXPECT_FALSE(GetFileAttributesExA(Path("file").c_str(), GetFileExMaxInfoLevel, &data));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(FilesTest, FoldersNeedBackupSemanticsAndRefuseDeletion) {
  ASSERT_EQ(mkdir(Path("folder").c_str(), 0755), 0);
  SetLastError(0);
  EXPECT_EQ(CreateFileA(Path("folder").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  // The same open succeeds once the backup flag is given, so the refusal above was about the
  // missing flag alone.
  HANDLE folder =
      CreateFileA(Path("folder").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  EXPECT_NE(folder, INVALID_HANDLE_VALUE);
  CloseHandle(folder);
  // The folder is empty, yet DeleteFile refuses it: only the RemoveDirectory calls remove folders.
  EXPECT_FALSE(DeleteFileA(Path("folder").c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

TEST_F(FilesTest, DeleteOnCloseAndWideNames) {
  // The name is appended without a slash, so this relies on Path("") ending in one. Otherwise the
  // checks below would look for a different file.
  const std::wstring wide = std::filesystem::path(Path("")).wstring() + L"\u00E9t\u00E9.txt";
  HANDLE file = CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(std::filesystem::exists(Path("\xC3\xA9t\xC3\xA9.txt")));  // stored as UTF-8
  EXPECT_TRUE(CloseHandle(file));
  // No delete call was made: closing the handle removed the file.
  EXPECT_FALSE(std::filesystem::exists(Path("\xC3\xA9t\xC3\xA9.txt")));

  // 0xDC00 is the second half of a surrogate pair without its first half. It has no UTF-8 form, so
  // the name is refused as invalid rather than reported as not found.
  const wchar_t lone_surrogate[] = {L'/', L'x', static_cast<wchar_t>(0xDC00), 0};
  EXPECT_EQ(CreateFileW(lone_surrogate, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_NAME));
}

}  // namespace
