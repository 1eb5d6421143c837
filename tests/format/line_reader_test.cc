/*
 * Runs both line readers over temporary files until they stop returning 1, then compares the lines
 * gathered and the state left behind. End of file and a null file count as the same failure:
 * KVARCHIVE_E_FILE_IO is the last error and the log holds one error entry for it. ReadLine keeps
 * line ends, while ReadNonEmptyLine trims its text and passes over blank lines.
 */
#include "format/line_reader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/local_string.h"
#include "base/win.h"
#include "kvarchiv/kvarchiv_codes.h"
#include "kvlog64_capture.h"
#include "../support/anonymous_file.h"

namespace kv {
namespace {

constexpr unsigned kMsgReadFailed = 43;

// An anonymous temporary file holding content, positioned at its start.
class TempFile {
 public:
  explicit TempFile(const std::string& content) : file_(::kvtest::AnonymousFile()) {
    if (file_ == nullptr) return;
    std::fwrite(content.data(), 1, content.size(), file_);
    std::rewind(file_);
  }
  ~TempFile() {
    if (file_ != nullptr) std::fclose(file_);
  }
  FILE* get() const { return file_; }

 private:
  FILE* file_;
};

// Expects the read failure the readers report at the end of the file.
void ExpectReadFailure(const KVLogCapture& log) {
  EXPECT_EQ(GetLastError(), KVARCHIVE_E_FILE_IO);
  // Exactly one entry: the successful reads before the failure must log nothing under this number.
  EXPECT_EQ(log.Count(kMsgReadFailed, KVLOG_ERROR), 1u);
  // Guards back() below; on an empty log this returns from the helper only, and the calling test
  // goes on.
  ASSERT_FALSE(log.Entries().empty());
  EXPECT_EQ(log.Entries().back().module, 8u);
}

std::vector<std::string> ReadAllLines(FILE* file, int size) {
  std::vector<std::string> lines;
  std::vector<char> buffer(size);
  while (ReadLine(buffer.data(), size, file) == 1) lines.emplace_back(buffer.data());
  return lines;
}

TEST(ReadLine, KeepsLineEndsAndSplitsAtTheBufferSize) {
  // A size of 5 leaves room for 4 characters and the terminator, so abcdefgh comes as abcd and
  // efgh, and its CR LF as a read of its own.
  const struct {
    std::string content;
    int size;
    std::vector<std::string> lines;
  } cases[] = {
      {"ab\r\ncd\n\r\nlast", 1024, {"ab\r\n", "cd\n", "\r\n", "last"}},
      {"abcdefgh\r\nx\n", 5, {"abcd", "efgh", "\r\n", "x\n"}},
      {"", 1024, {}},
  };
  for (const auto& c : cases) {
    TempFile f(c.content);
    ASSERT_NE(f.get(), nullptr);
    KVLogCapture log;
    SetLastError(0);
    EXPECT_EQ(ReadAllLines(f.get(), c.size), c.lines) << c.content;
    ExpectReadFailure(log);
  }
}

TEST(ReadLine, NoFile) {
  KVLogCapture log;
  SetLastError(0);
  char buffer[16];
  EXPECT_EQ(ReadLine(buffer, sizeof buffer, nullptr), 0);
  ExpectReadFailure(log);
}

TEST(ReadNonEmptyLine, SkipsBlankLinesAndTrims) {
  // With its CR LF a 64-character line takes 66 characters, within the 67 of one read, so it comes
  // back whole.
  const std::string b64(64, 'Q');
  const std::string longLine(100, 'L');
  const struct {
    std::string content;
    std::vector<std::string> lines;
  } cases[] = {
      {"\r\n\r\n   [KORVALD ARCHIVE START]  \r\n", {"[KORVALD ARCHIVE START]"}},
      {"\n \t\n\nfirst\nsecond\r\n\r\n", {"first", "second"}},
      {b64 + "\r\n" + b64 + "\r\nQQ==", {b64, b64, "QQ=="}},
      // Longer lines come in pieces of 67 characters.
      {longLine + "\r\nnext\r\n", {longLine.substr(0, 67), longLine.substr(67), "next"}},
      // A 67-character line leaves its CR LF for a read of its own, which counts as blank.
      {std::string(67, 'B') + "\r\nnext\r\n", {std::string(67, 'B'), "next"}},
      {"   \r\n\n", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    TempFile f(c.content);
    ASSERT_NE(f.get(), nullptr);
    KVLogCapture log;
    SetLastError(0);
    std::vector<std::string> lines;
    // One holder serves all reads of a case, so each must replace the text of the one before.
    LocalString out;
    while (ReadNonEmptyLine(out, f.get()) == 1) lines.emplace_back(out.Get());
    EXPECT_EQ(lines, c.lines) << c.content;
    ExpectReadFailure(log);
    // At the end the holder is an allocated empty text, not null.
    ASSERT_NE(out.Get(), nullptr);
    EXPECT_STREQ(out.Get(), "");
  }
}

TEST(ReadNonEmptyLine, NoFile) {
  KVLogCapture log;
  SetLastError(0);
  // The old text must be gone afterwards even though nothing could be read.
  LocalString out("old");
  EXPECT_EQ(ReadNonEmptyLine(out, nullptr), 0);
  ExpectReadFailure(log);
  ASSERT_NE(out.Get(), nullptr);
  EXPECT_STREQ(out.Get(), "");
}

}  // namespace
}  // namespace kv
