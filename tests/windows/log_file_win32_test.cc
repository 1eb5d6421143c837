// The logger's Windows output: KVARCHIV_LOG names a file that lines are appended to, the thread is
// the Windows thread id, the time UTC, and wide text is UTF-16 whose surrogate pairs are one
// character in the line. Built by the Windows build only.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "kvlog64.h"

namespace {

class LogFileWin32Test : public ::testing::Test {
 protected:
  void SetUp() override {
    char folder[MAX_PATH];
    char name[MAX_PATH];
    ASSERT_NE(GetTempPathA(sizeof folder, folder), 0u);
    ASSERT_NE(GetTempFileNameA(folder, "kvl", 0, name), 0u);  // unique, made empty
    path_ = name;
    ASSERT_EQ(_putenv_s("KVARCHIV_LOG", path_.c_str()), 0);
    ASSERT_EQ(KVLogReopen(), 1);
  }

  void TearDown() override {
    _putenv_s("KVARCHIV_LOG", "");
    KVLogReopen();  // silent again, and the file closed
    DeleteFileA(path_.c_str());
  }

  std::string Content() const {
    std::ifstream in(path_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  std::string path_;
};

TEST_F(LogFileWin32Test, LinesAreAppendedWithThreadAndUtcTime) {
  SYSTEMTIME before{};
  GetSystemTime(&before);
  KVWriteLog(8, 1, 55);
  KVWriteLog(8, 3, 84, L"second");
  const std::string content = Content();
  ASSERT_FALSE(content.empty());
  EXPECT_EQ(content.back(), '\n');
  const size_t firstEnd = content.find('\n');
  ASSERT_NE(firstEnd, std::string::npos);
  const std::string first = content.substr(0, firstEnd);
  const std::string second = content.substr(firstEnd + 1);

  char date[11];
  std::snprintf(date, sizeof date, "%04u-%02u-%02u", before.wYear, before.wMonth, before.wDay);
  EXPECT_EQ(first.rfind(date, 0), 0u) << first;  // a run across midnight UTC is not expected here
  EXPECT_NE(first.find(" thread=" + std::to_string(GetCurrentThreadId()) + " error module=8 message=55 "),
            std::string::npos)
      << first;
  EXPECT_NE(second.find(" info module=8 message=84 "), std::string::npos) << second;
  EXPECT_NE(second.find(" wide=\"second\""), std::string::npos) << second;
}

TEST_F(LogFileWin32Test, ASurrogatePairIsOneCharacterAndALoneHalfIsShownByValue) {
  // U+1F600 as UTF-16, then an unpaired high surrogate before 'x'.
  const wchar_t text[] = {L'a', 0xD83D, 0xDE00, L'b', 0xD83D, L'x', 0};
  KVWriteLog(8, 2, 101, text);
  const std::string content = Content();
  EXPECT_NE(content.find(" wide=\"a\xF0\x9F\x98\x80"
                         "b"),
            std::string::npos)
      << content;
  EXPECT_EQ(content.find("\xED\xA0\xBD"), std::string::npos) << "a lone surrogate has no UTF-8 form";
}

TEST_F(LogFileWin32Test, AnExistingFileIsAppendedTo) {
  {
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out << "kept line\n";
  }
  ASSERT_EQ(KVLogReopen(), 1);
  KVWriteLog(8, 1, 4, "x");
  const std::string content = Content();
  EXPECT_EQ(content.rfind("kept line\n", 0), 0u) << content;
  EXPECT_NE(content.find(" message=4 "), std::string::npos) << content;
}

TEST_F(LogFileWin32Test, AFolderThatCannotBeOpenedLeavesTheLoggerSilent) {
  char folder[MAX_PATH];
  ASSERT_NE(GetTempPathA(sizeof folder, folder), 0u);
  ASSERT_EQ(_putenv_s("KVARCHIV_LOG", folder), 0);  // a folder, not a file
  EXPECT_EQ(KVLogReopen(), 0);
  KVWriteLog(8, 1, 55);  // must not fail the caller
}

}  // namespace
