// FileOutputStream and CreateParentFolders: files, folders, line blocks, totals and the codes and
// log messages of their failures.

#include "base/win.h"
#include "kvarchiv/kvarchiv_codes.h"
#include "stream_test_support.h"
#include "streams/create_parent_folders.h"
#include "streams/file_output_stream.h"

namespace kv::test {
namespace {

bool IsFolder(const std::string& path) { return std::filesystem::is_directory(path); }

TEST(FileOutputStream, WithoutAFileOnlyAnEmptyWriteSucceeds) {
  Ref<FileOutputStream> stream(new FileOutputStream());
  struct Case {
    uint32_t length;
    uint32_t status;
    int done;
  } cases[] = {{0, 0, 1}, {1, KVARCHIVE_E_FILE_IO, 0}};
  for (const Case& c : cases) {
    uint8_t byte = 'x';
    uint32_t consumed = 9;
    int done = 9;
    EXPECT_EQ(stream->Write(&byte, c.length, 0, &consumed, &done), c.status);
    EXPECT_EQ(done, c.done);
    EXPECT_EQ(consumed, 0u);
  }
  EXPECT_EQ(stream->WriteLines(reinterpret_cast<const uint8_t*>("abc"), 3), 0u);
}

// Bytes written over earlier ones, some still gathered: the file has them in place, later writes
// go on at the end, and nothing past what was written can be written over.
TEST(FileOutputStream, WriteAtReplacesBytesAlreadyWritten) {
  TempDir dir;
  Ref<FileOutputStream> stream(new FileOutputStream());
  ASSERT_EQ(stream->Open((dir / "at.bin").c_str()), 0u);
  std::string data = RandomBytes(400000, 2);
  ASSERT_EQ(stream->Write(Bytes(data), 100, 0, nullptr, nullptr), 0u);
  ASSERT_EQ(stream->WriteLines(Bytes(data) + 100, 70), 0u);  // 70 bytes and three line ends
  ASSERT_EQ(stream->Write(Bytes(data) + 170, 300000, 0, nullptr, nullptr), 0u);
  ASSERT_EQ(stream->Write(Bytes(data) + 300170, 10, 0, nullptr, nullptr), 0u);  // still gathered
  EXPECT_EQ(stream->Position(), 300186u);
  EXPECT_EQ(stream->WriteAt(300180, reinterpret_cast<const uint8_t*>("ABCDEFG"), 7),
            static_cast<uint32_t>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(stream->WriteAt(300190, reinterpret_cast<const uint8_t*>("A"), 1),
            static_cast<uint32_t>(ERROR_INVALID_PARAMETER));
  ASSERT_EQ(stream->WriteAt(2, reinterpret_cast<const uint8_t*>("HEAD"), 4), 0u);
  ASSERT_EQ(stream->WriteAt(300180, reinterpret_cast<const uint8_t*>("TAILxx"), 6), 0u);
  EXPECT_EQ(stream->Total(), 300180u);
  EXPECT_EQ(stream->Position(), 300186u);
  ASSERT_EQ(stream->Write(Bytes(data) + 300180, 5, 1, nullptr, nullptr), 0u);
  stream.Reset();
  std::string expected = data.substr(0, 100) + "\r\n" + data.substr(100, 64) + "\r\n" + data.substr(164, 6) + "\r\n" +
                         data.substr(170, 300010) + data.substr(300180, 5);
  expected.replace(2, 4, "HEAD");
  expected.replace(300180, 6, "TAILxx");
  EXPECT_TRUE(ReadFile(dir / "at.bin") == expected);
}

TEST(FileOutputStream, WritesAllBytesAndCountsThem) {
  TempDir dir;
  Ref<FileOutputStream> stream(new FileOutputStream());
  ASSERT_EQ(stream->Open((dir / "out.bin").c_str()), 0u);
  std::string data = RandomBytes(300000, 1);
  uint32_t consumed = 0;
  int done = 0;
  ASSERT_EQ(stream->Write(Bytes(data), 100000, 1, &consumed, &done), 0u);
  EXPECT_EQ(consumed, 100000u);
  EXPECT_EQ(done, 1);
  ASSERT_EQ(stream->Write(Bytes(data) + 100000, 200000, 0, &consumed, &done), 0u);
  EXPECT_EQ(consumed, 200000u);
  ASSERT_EQ(stream->Write(Bytes(data), 0, 0, &consumed, &done), 0u);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(stream->Total(), 300000u);
  stream.Reset();
  EXPECT_EQ(ReadFile(dir / "out.bin"), data);
}

TEST(FileOutputStream, OpenTruncatesAndRestartsTheTotal) {
  TempDir dir;
  { std::ofstream(dir / "f") << "old content that is longer"; }
  Ref<FileOutputStream> stream(new FileOutputStream());
  std::string data = "first";
  ASSERT_EQ(stream->Open((dir / "f").c_str()), 0u);
  ASSERT_EQ(stream->Write(Bytes(data), 5, 0, nullptr, nullptr), 0u);
  EXPECT_EQ(stream->Total(), 5u);
  ASSERT_EQ(stream->Open((dir / "g").c_str()), 0u);
  EXPECT_EQ(stream->Total(), 0u);
  stream.Reset();
  EXPECT_EQ(ReadFile(dir / "f"), "first");
  EXPECT_EQ(ReadFile(dir / "g"), "");
}

TEST(FileOutputStream, WriteLinesWritesSixtyFourByteLines) {
  const std::string d = RandomBytes(130, 2);
  struct Case {
    size_t length;
    std::string expected;
  } cases[] = {
      {0, ""},
      {1, "\r\n" + d.substr(0, 1) + "\r\n"},
      {64, "\r\n" + d.substr(0, 64) + "\r\n"},
      {65, "\r\n" + d.substr(0, 64) + "\r\n" + d.substr(64, 1) + "\r\n"},
      {128, "\r\n" + d.substr(0, 64) + "\r\n" + d.substr(64, 64) + "\r\n"},
      {130, "\r\n" + d.substr(0, 64) + "\r\n" + d.substr(64, 64) + "\r\n" + d.substr(128, 2) + "\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    TempDir dir;
    Ref<FileOutputStream> stream(new FileOutputStream());
    ASSERT_EQ(stream->Open((dir / "lines").c_str()), 0u);
    EXPECT_EQ(stream->WriteLines(reinterpret_cast<const uint8_t*>(d.data()), static_cast<uint32_t>(c.length)), 0u);
    EXPECT_EQ(stream->Total(), c.length);
    stream.Reset();
    EXPECT_EQ(ReadFile(dir / "lines"), c.expected);
  }
}

TEST(FileOutputStream, OpenCreatesMissingFolders) {
  TempDir dir;
  Ref<FileOutputStream> stream(new FileOutputStream());
  ASSERT_EQ(stream->Open((dir / "a/b/c/file.txt").c_str()), 0u);
  EXPECT_TRUE(IsFolder(dir / "a/b/c"));
  EXPECT_FALSE(IsFolder(dir / "a/b/c/file.txt"));
}

TEST(FileOutputStream, OpenOnABareNameCreatesNoFolder) {
  TempDir dir;
  // Each test runs in a process of its own, so the working folder is this test's to change.
  std::filesystem::current_path(dir.path());
  Ref<FileOutputStream> stream(new FileOutputStream());
  ASSERT_EQ(stream->Open("bare.txt"), 0u);
  stream.Reset();
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"bare.txt"});
}

TEST(FileOutputStream, FailuresLeaveTheirCodeAndMessage) {
  TempDir dir;
  { std::ofstream(dir / "plain") << "a file, not a folder"; }
  struct Case {
    const char* name;
    std::string path;
    unsigned message;
    std::string logged;
  } cases[] = {
      // The folder part exists, but as a file: the file cannot be created.
      {"a file where the folder should be", dir / "plain/x.txt", 33, dir / "plain/x.txt"},
      // Neither the folders at once nor level by level can be created below a file.
      {"a folder below a file", dir / "plain/sub/x.txt", 32, dir / "plain/sub"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    Ref<FileOutputStream> stream(new FileOutputStream());
    const uint32_t code = stream->Open(c.path.c_str());
    EXPECT_NE(code, 0u);
    EXPECT_FALSE(stream->IsOpen());
    const LogCapture::Entry* entry = log.Find(c.message);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->text, c.logged);
    if (c.message == 33) {
      EXPECT_EQ(entry->number, code);
    }
    uint8_t byte = 0;
    EXPECT_EQ(stream->Write(&byte, 1, 0, nullptr, nullptr), KVARCHIVE_E_FILE_IO);
  }
}

TEST(FileOutputStream, GatheredAndDirectWritesKeepTheirOrder) {
  TempDir dir;
  Ref<FileOutputStream> stream(new FileOutputStream());
  ASSERT_EQ(stream->Open((dir / "out.bin").c_str()), 0u);
  const uint32_t big = FileOutputStream::kGatherBytes;
  // Small pieces, pieces that overflow the gathered ones, and pieces too large to gather.
  const uint32_t sizes[] = {1, 7, 8192, big - 100, 200, big, 3, big + 1, 0, 65, big - 1, 1, 2 * big, 5};
  std::string data = RandomBytes(8 * big, 4), expected;
  uint64_t offset = 0;
  for (uint32_t n : sizes) {
    uint32_t consumed = 0;
    int done = 0;
    ASSERT_EQ(stream->Write(Bytes(data) + offset, n, 0, &consumed, &done), 0u);
    EXPECT_EQ(consumed, n);
    EXPECT_EQ(done, 1);
    expected.append(data, offset, n);
    offset += n;
  }
  ASSERT_EQ(stream->WriteLines(Bytes(data), 65), 0u);
  expected += "\r\n" + data.substr(0, 64) + "\r\n" + data.substr(64, 1) + "\r\n";
  EXPECT_EQ(stream->Total(), offset + 65);
  // What was gathered is in the file once flushed, while the stream stays open: its own handle
  // shows the size everywhere; the content is read meanwhile only on Linux, since on Windows
  // nobody else may open the file while the stream writes it.
  ASSERT_EQ(stream->Flush(), 0u);
  auto size = [&stream] {
    DWORD high = 0;
    const DWORD low = GetFileSize(stream->Handle(), &high);
    return (static_cast<uint64_t>(high) << 32) | low;
  };
  EXPECT_EQ(size(), expected.size());
#ifndef _WIN32
  EXPECT_TRUE(ReadFile(dir / "out.bin") == expected);
#endif
  ASSERT_EQ(stream->Write(Bytes(data), 10, 1, nullptr, nullptr), 0u);
  EXPECT_EQ(size(), expected.size() + 10) << "a final write reaches the file";
  stream.Reset();
  EXPECT_TRUE(ReadFile(dir / "out.bin") == expected + data.substr(0, 10));
}

TEST(FileOutputStream, AFailedWriteReturnsThePlatformCode) {
  if (!FileSizeLimit::kAvailable) GTEST_SKIP() << "no file size limit for a process on Windows";
  struct Case {
    const char* name;
    uint32_t final;  // the failing write is final, or an explicit Flush follows it
    uint32_t length;
  } cases[] = {{"gathered, final", 1, 10000},
               {"gathered, flushed", 0, 10000},
               {"too large to gather", 0, FileOutputStream::kGatherBytes + 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Ref<FileOutputStream> stream(new FileOutputStream());
    ASSERT_EQ(stream->Open((dir / "limited").c_str()), 0u);
    std::string data = RandomBytes(c.length, 3);
    FileSizeLimit limit(4096);
    LogCapture log;
    uint32_t consumed = 9;
    int done = 9;
    uint32_t code = stream->Write(Bytes(data), c.length, c.final, &consumed, &done);
    if (c.final == 0 && c.length < FileOutputStream::kGatherBytes) {
      ASSERT_EQ(code, 0u) << "gathered, not yet written";
      code = stream->Flush();
    } else {
      EXPECT_EQ(done, 0);
      EXPECT_EQ(consumed, 4096u) << "what reached the file";
    }
    EXPECT_EQ(code, static_cast<uint32_t>(ERROR_FILE_TOO_LARGE));
    EXPECT_EQ(stream->Total(), 4096u);
    const LogCapture::Entry* entry = log.Find(96);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->number, code);
    // Nothing more fits: a later final write reports the failure with none of its bytes written,
    // and so does a block of lines once flushed.
    consumed = 9;
    EXPECT_EQ(stream->Write(Bytes(data), 1, 1, &consumed, nullptr), code);
    EXPECT_EQ(consumed, 0u);
    EXPECT_EQ(stream->WriteLines(Bytes(data), 200), 0u);
    EXPECT_EQ(stream->Flush(), code);
  }
}

TEST(CreateParentFolders, MakesTheFolderPartOnly) {
  TempDir dir;
  struct Case {
    std::string path;
    std::string folder;  // must exist afterwards; empty: nothing to check
  } cases[] = {
      {dir / "x/y/z.txt", dir / "x/y"}, {dir / "x/y/other.txt", dir / "x/y"},  // already there
      {dir / "top.txt", dir.path()},    {"/", ""},
      {"name-without-folder", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(CreateParentFolders(c.path.c_str()), 0u);
    if (!c.folder.empty()) {
      EXPECT_TRUE(IsFolder(c.folder));
    }
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "x/y/z.txt"));
}

}  // namespace
}  // namespace kv::test
