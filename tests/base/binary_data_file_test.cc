// The free functions that move buffer content to and from stdio files, on real temporary files.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "base/binary_data.h"
#include "base/win.h"
#include "heap_probe.h"
#include "kvarchiv/kvarchiv_codes.h"
#include "kvlog64_capture.h"
#include "../support/anonymous_file.h"

namespace kv {
namespace {

// Message numbers the tests look for in the captured log; they have to match what the file
// functions report.
constexpr unsigned kMsgEndOfFile = 7;
constexpr unsigned kMsgReadFailed = 43;
constexpr unsigned kMsgWriteFailed = 44;
constexpr unsigned kMsgNoMemory = 55;

std::string Content(const BinaryData& b) {
  return b.Data() == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(b.Data()), b.Length());
}

// An anonymous temporary file holding text, positioned at its start; closed (and gone) with the object.
class TempFile {
 public:
  // Rewinding after the write puts the position back at the start and makes the change from
  // writing to reading valid for stdio.
  explicit TempFile(const std::string& text = "") : file_(::kvtest::AnonymousFile()) {
    if (file_ != nullptr) {
      std::fwrite(text.data(), 1, text.size(), file_);
      std::rewind(file_);
    }
  }
  ~TempFile() {
    if (file_ != nullptr) std::fclose(file_);
  }
  FILE* get() const { return file_; }
  // Reads from the start whatever the current position, and leaves the stream at its end with the
  // end-of-file indicator set. The character is kept as an int so that a 0xFF byte is not taken
  // for EOF.
  std::string ReadAll() const {
    std::string all;
    std::rewind(file_);
    for (int c = std::fgetc(file_); c != EOF; c = std::fgetc(file_)) all.push_back(static_cast<char>(c));
    return all;
  }

 private:
  FILE* file_;
};

// 64-character Base64 lines with CR LF, as the archive writer produces them; line i is made of
// the alphabet rotated by i, so every line differs.
std::string ArmouredLines(int lines, std::string* without_line_ends) {
  // Each line takes 66 bytes in the file but adds 64 to the text without line ends, which is
  // appended to and not cleared. The rotation repeats after 64 lines, so callers asking for more
  // would get equal ones.
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  for (int i = 0; i < lines; ++i) {
    std::string line;
    for (int k = 0; k < 64; ++k) line.push_back(kAlphabet[(i + k) % 64]);
    text += line + "\r\n";
    *without_line_ends += line;
  }
  return text;
}

TEST(WriteBufferToFileTest, WritesTheContent) {
  TempFile file;
  ASSERT_NE(file.get(), nullptr);
  EXPECT_EQ(WriteBufferToFile(ArcBinaryData("\x00\x01\x02zz", 5), file.get()), 1);
  // An empty buffer counts as written and adds nothing to the file.
  EXPECT_EQ(WriteBufferToFile(ArcBinaryData(), file.get()), 1);
  EXPECT_EQ(file.ReadAll(), std::string("\x00\x01\x02zz", 5));
}

TEST(WriteBufferToFileTest, Failures) {
  KVLogCapture log;
  SetLastError(0);
  EXPECT_EQ(WriteBufferToFile(ArcBinaryData("abc"), nullptr), 0);
  EXPECT_EQ(GetLastError(), KVARCHIVE_E_FILE_IO);

  std::string path = testing::TempDir() + "kv_write_buffer_XXXXXX";
  // mkstemp replaces the XXXXXX in the string itself, so path holds the real name afterwards. Its
  // descriptor is closed because the file is wanted through a read-only stream, on which a write
  // must fail.
  int fd = mkstemp(path.data());
  ASSERT_GE(fd, 0);
  close(fd);
  FILE* read_only = std::fopen(path.c_str(), "rb");
  ASSERT_NE(read_only, nullptr);
  SetLastError(0);
  EXPECT_EQ(WriteBufferToFile(ArcBinaryData("abc"), read_only), 0);
  EXPECT_EQ(GetLastError(), KVARCHIVE_E_FILE_IO);
  // The capture spans both failing calls, yet only one write failure may be logged.
  EXPECT_EQ(log.Count(kMsgWriteFailed, KVLOG_ERROR), 1u);
  std::fclose(read_only);
  unlink(path.c_str());
}

TEST(WriteBytesToFileTest, WritesTheBytesWhereTheyAre) {
  TempFile file;
  ASSERT_NE(file.get(), nullptr);
  const char bytes[] = "\x00\x01z";
  EXPECT_EQ(WriteBytesToFile(bytes, 3, file.get()), 1);
  // Null bytes or a length of zero succeed without writing, so the file ends up with the first
  // three bytes alone.
  EXPECT_EQ(WriteBytesToFile(nullptr, 3, file.get()), 1);
  EXPECT_EQ(WriteBytesToFile(bytes, 0, file.get()), 1);
  EXPECT_EQ(file.ReadAll(), std::string("\x00\x01z", 3));
  SetLastError(0);
  EXPECT_EQ(WriteBytesToFile(bytes, 3, nullptr), 0);
  EXPECT_EQ(GetLastError(), KVARCHIVE_E_FILE_IO);
}

TEST(ReadBytesFromFileTest, ReadsInSequence) {
  TempFile file("abcdefgh");
  ArcBinaryData buffer("previous");
  int32_t counter = 10;
  ASSERT_EQ(ReadBytesFromFile(buffer, file.get(), counter, 3), 1);
  EXPECT_EQ(Content(buffer), "abc");
  // The block has 20 bytes to spare beyond the 3 that were read.
  EXPECT_EQ(buffer.Capacity(), 23u);
  // The counter is advanced by the bytes read and not set: 10 + 3 = 13, then 13 + 5 = 18.
  EXPECT_EQ(counter, 13);
  ASSERT_EQ(ReadBytesFromFile(buffer, file.get(), counter, 5), 1);
  EXPECT_EQ(Content(buffer), "defgh");
  EXPECT_EQ(counter, 18);
}

TEST(ReadBytesFromFileTest, FailuresKeepTheBufferAndCounter) {
  TempFile at_end("abc");
  // Reading up to the last byte does not set the end-of-file indicator; only a read that finds
  // nothing does, so the loop runs until EOF.
  while (std::fgetc(at_end.get()) != EOF) {
  }
  ASSERT_TRUE(std::feof(at_end.get()));
  TempFile short_file("abc");
  TempFile any("abcdef");
  const struct {
    const char* name;
    FILE* file;
    uint32_t n;
    bool no_memory;
    DWORD code;
    // The two end-of-file cases differ: an indicator already set on entry gives the unexpected-end
    // code, while running out during the read gives the general file error.
    unsigned message;  // 0: nothing logged
  } cases[] = {
      {"no file", nullptr, 2, false, KVARCHIVE_E_FILE_IO, 0},
      {"end-of-file indicator set", at_end.get(), 2, false, KVARCHIVE_E_UNEXPECTED_EOF, kMsgEndOfFile},
      {"more than is left", short_file.get(), 4, false, KVARCHIVE_E_FILE_IO, kMsgReadFailed},
      {"no memory", any.get(), 2, true, KVARCHIVE_E_NO_MEMORY, kMsgNoMemory},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    heap_probe::Scope probe;
    KVLogCapture log;
    ArcBinaryData buffer("previous");
    int32_t counter = 7;
    SetLastError(0);
    // Armed only after the buffer has its content, so the forced failure meets the read and not
    // the setup.
    if (c.no_memory) heap_probe::FailNothrowAllocation(0);
    EXPECT_EQ(ReadBytesFromFile(buffer, c.file, counter, c.n), 0);
    EXPECT_EQ(GetLastError(), c.code);
    EXPECT_EQ(log.Entries().size(), c.message != 0 ? 1u : 0u);
    if (c.message != 0) {
      EXPECT_EQ(log.Count(c.message, KVLOG_ERROR), 1u);
    }
    EXPECT_EQ(Content(buffer), "previous");
    EXPECT_EQ(counter, 7);
  }
}

// One buffer taking chunk after chunk, longer or shorter than its block; a failed read gives the
// codes and messages of ReadBytesFromFile.
TEST(ReadBytesFromFileTest, InPlaceChunks) {
  const std::string text = "abcdefghijklmnopqrstuvwxyz";
  TempFile file(text);
  ArcBinaryData chunk("previous content");
  int32_t counter = 0;
  std::string joined;
  // The sizes add up to the 26 letters and go up and down, so the block must grow once and then be
  // reused with the right shorter length.
  for (uint32_t n : {3u, 20u, 1u, 2u}) {
    ASSERT_EQ(ReadBytesFromFileInPlace(chunk, file.get(), counter, n), 1);
    ASSERT_EQ(chunk.Length(), n);
    joined += Content(chunk);
  }
  EXPECT_EQ(joined, text);
  EXPECT_EQ(counter, 26);
  {
    KVLogCapture log;
    SetLastError(0);
    // The earlier reads got exactly what they asked for, so the indicator is not yet set. This
    // call runs into the end and fails as a read error, which sets the indicator for the next one.
    EXPECT_EQ(ReadBytesFromFileInPlace(chunk, file.get(), counter, 2), 0);
    EXPECT_EQ(GetLastError(), KVARCHIVE_E_FILE_IO);
    EXPECT_EQ(log.Count(kMsgReadFailed, KVLOG_ERROR), 1u);
  }
  {
    KVLogCapture log;
    SetLastError(0);
    // The same call now finds the indicator set and reports the unexpected end, so the order of
    // these two blocks matters.
    EXPECT_EQ(ReadBytesFromFileInPlace(chunk, file.get(), counter, 2), 0);
    EXPECT_EQ(GetLastError(), KVARCHIVE_E_UNEXPECTED_EOF);
    EXPECT_EQ(log.Count(kMsgEndOfFile, KVLOG_ERROR), 1u);
  }
  SetLastError(0);
  EXPECT_EQ(ReadBytesFromFileInPlace(chunk, nullptr, counter, 2), 0);
  EXPECT_EQ(GetLastError(), KVARCHIVE_E_FILE_IO);
  EXPECT_EQ(counter, 26);
}

TEST(ReadBase64FromFileTest, FullChunkEndsAtALineEnd) {
  std::string expected;
  std::string text = ArmouredLines(20, &expected);
  TempFile file(text);
  ArcBinaryData buffer;
  int32_t counter = 0;
  // 1024 characters are exactly 16 lines of 64. The counter and the requested size count
  // characters without line ends, while file positions include them.
  ASSERT_EQ(ReadBase64FromFile(buffer, file.get(), counter, 1024), 1);
  EXPECT_EQ(Content(buffer), expected.substr(0, 1024));
  EXPECT_EQ(buffer.Data()[1024], 0);
  EXPECT_EQ(counter, 1024);
  // The 16th line's CR LF may still be ahead; the next chunk starts with the 17th line all the same.
  EXPECT_LE(std::ftell(file.get()), 16 * 66);
  ASSERT_EQ(ReadBase64FromFile(buffer, file.get(), counter, 64), 1);
  EXPECT_EQ(Content(buffer), expected.substr(1024, 64));
  // The position is just after the 17th line's last character, with its CR LF still unread.
  EXPECT_EQ(std::ftell(file.get()), 17 * 66 - 2);
}

TEST(ReadBase64FromFileTest, LimitSplittingALineLeavesTheRestForTheNextCall) {
  std::string expected;
  std::string text = ArmouredLines(3, &expected);
  TempFile file(text);
  ArcBinaryData buffer;
  int32_t counter = 5;
  // 70 characters are the first line and 6 of the second, so the position is one full 66-byte line
  // plus 6.
  ASSERT_EQ(ReadBase64FromFile(buffer, file.get(), counter, 70), 1);
  EXPECT_EQ(Content(buffer), expected.substr(0, 70));
  EXPECT_EQ(std::ftell(file.get()), 66 + 6);
  // The 58 characters left on the second line complete 128, and the counter goes from 5 to 133.
  ASSERT_EQ(ReadBase64FromFile(buffer, file.get(), counter, 58), 1);
  EXPECT_EQ(Content(buffer), expected.substr(70, 58));
  EXPECT_EQ(counter, 5 + 70 + 58);
}

// Whatever the chunk size, reading chunk after chunk yields the text without its line ends.
TEST(ReadBase64FromFileTest, ChunksOfAnySizeJoinUp) {
  std::string expected;
  std::string text = ArmouredLines(20, &expected);
  text += "\r\nABCD\nEFGHIJ\r\n\r\nKL\r\n";  // a blank line, a lone LF, a short last line
  expected += "ABCDEFGHIJKL";
  // The sizes lie on both sides of the line length with and without its line end, and of 1024. The
  // last exceeds the 1292 characters available, so one call takes everything.
  for (uint32_t n : {1u, 2u, 3u, 63u, 64u, 65u, 66u, 67u, 100u, 1023u, 1024u, 1025u, 5000u}) {
    SCOPED_TRACE(n);
    TempFile file(text);
    std::string joined;
    int32_t counter = 0;
    while (joined.size() < expected.size()) {
      // The last request is cut to what remains, because asking for more than the file holds is a
      // failure and not a short read.
      uint32_t want = static_cast<uint32_t>(std::min<size_t>(n, expected.size() - joined.size()));
      ArcBinaryData chunk;
      ASSERT_EQ(ReadBase64FromFile(chunk, file.get(), counter, want), 1);
      ASSERT_EQ(chunk.Length(), want);
      joined += Content(chunk);
    }
    EXPECT_EQ(joined, expected);
    EXPECT_EQ(counter, static_cast<int32_t>(expected.size()));
  }
}

// Line ends go wherever they stand, a line may be longer than one line read and the last one may
// have no line end; a line read ends at a zero byte, the rest of that read being no text.
TEST(ReadBase64FromFileTest, LinesOfAnyShape) {
  // Every case is read in a single call for its whole expected text. In the zero-byte case "CD"
  // after the zero is lost and the next line continues right behind "AB".
  const std::string longLine(3000, 'Q');
  const struct {
    const char* label;
    std::string text;
    std::string expected;
  } cases[] = {
      {"CR inside a line", "AB\rCD\r\r\nEF\r\n", "ABCDEF"},
      {"line longer than a line read", longLine + "\r\nXY", longLine + "XY"},
      {"last line without line end", "ABCD\r\nEF", "ABCDEF"},
      {"zero byte in a line", std::string("AB\0CD\r\n", 7) + longLine.substr(0, 64), "AB" + longLine.substr(0, 64)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempFile file(c.text);
    ArcBinaryData buffer("previous");
    int32_t counter = 0;
    const uint32_t n = static_cast<uint32_t>(c.expected.size());
    ASSERT_EQ(ReadBase64FromFile(buffer, file.get(), counter, n), 1);
    EXPECT_EQ(Content(buffer), c.expected);
    EXPECT_EQ(buffer.Data()[n], 0);
    EXPECT_EQ(counter, static_cast<int32_t>(n));
    // The reader stops right after the last character it takes.
    EXPECT_EQ(std::ftell(file.get()), static_cast<long>(c.text.find_last_not_of("\r\n") + 1));
  }
}

// One buffer taking chunk after chunk: each chunk replaces the last whether it is longer or shorter,
// and the file is consumed as by the reader that starts every chunk afresh.
TEST(ReadBase64FromFileTest, InPlaceChunksJoinUp) {
  std::string expected;
  const std::string text = ArmouredLines(40, &expected) + "AB";
  expected += "AB";
  TempFile file(text);
  ArcBinaryData chunk;
  std::string joined;
  int32_t counter = 0;
  // The first five sizes take 2124 of the 2562 characters, so the final request of 2000 is cut to
  // 438 and ends with the unterminated "AB".
  for (uint32_t n : {5u, 1024u, 70u, 1u, 1024u, 2000u}) {
    const uint32_t want = static_cast<uint32_t>(std::min<size_t>(n, expected.size() - joined.size()));
    ASSERT_EQ(ReadBase64FromFileInPlace(chunk, file.get(), counter, want), 1);
    ASSERT_EQ(chunk.Length(), want);
    // A zero byte stands behind the content after each chunk, also when a shorter one follows a
    // longer one and old characters lie beyond it.
    EXPECT_EQ(chunk.Data()[want], 0);
    joined += Content(chunk);
  }
  EXPECT_EQ(joined, expected);
  EXPECT_EQ(counter, static_cast<int32_t>(expected.size()));
  KVLogCapture log;
  SetLastError(0);
  // All text is consumed, so even a small request fails, and the counter keeps its total.
  EXPECT_EQ(ReadBase64FromFileInPlace(chunk, file.get(), counter, 4), 0);
  EXPECT_EQ(GetLastError(), KVARCHIVE_E_FILE_IO);
  EXPECT_EQ(log.Count(kMsgReadFailed, KVLOG_ERROR), 1u);
  EXPECT_EQ(counter, static_cast<int32_t>(expected.size()));
}

TEST(ReadBase64FromFileTest, Failures) {
  TempFile ten("0123456789\r\n");  // the last character is missing: the single-character path
  TempFile four("0123\r\n");       // the next line is missing: the line path
  TempFile empty;
  const struct {
    const char* name;
    FILE* file;
    uint32_t n;
    DWORD code;
    bool logged;
  } cases[] = {
      {"no file", nullptr, 4, KVARCHIVE_E_FILE_IO, false},
      {"end of file before the last character", ten.get(), 11, KVARCHIVE_E_FILE_IO, true},
      {"end of file before a line", four.get(), 10, KVARCHIVE_E_FILE_IO, true},
      {"empty file", empty.get(), 1, KVARCHIVE_E_FILE_IO, true},
  };
  // Without a file there is an error code but no log entry; running out of text gives both. In
  // each case the counter must stay at 3, so a caller can still tell how far it got.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    KVLogCapture log;
    ArcBinaryData buffer("previous");
    int32_t counter = 3;
    SetLastError(0);
    EXPECT_EQ(ReadBase64FromFile(buffer, c.file, counter, c.n), 0);
    EXPECT_EQ(GetLastError(), c.code);
    EXPECT_EQ(log.Count(kMsgReadFailed, KVLOG_ERROR), c.logged ? 1u : 0u);
    EXPECT_EQ(counter, 3);
  }
}

TEST(ReversedCopyTest, ReversesAndTerminates) {
  const std::pair<std::string, std::string> cases[] = {{"\x01\x02\x03", "\x03\x02\x01"}, {"ab", "ba"}, {"", ""}};
  for (const auto& [in, out] : cases) {
    // The copy is a new block one byte longer than the input, for the terminator. The caller owns
    // it and frees it with delete[]; an empty input also gets a block.
    char* copy = ReversedCopy(in.data(), static_cast<uint32_t>(in.size()));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(std::string(copy, in.size()), out);
    EXPECT_EQ(copy[in.size()], 0);
    delete[] copy;
  }

  heap_probe::Scope probe;
  KVLogCapture log;
  SetLastError(0);
  // The next allocation fails, so the result is null, with the error code set and one message
  // logged.
  heap_probe::FailNothrowAllocation(0);
  EXPECT_EQ(ReversedCopy("abc", 3), nullptr);
  EXPECT_EQ(GetLastError(), KVARCHIVE_E_NO_MEMORY);
  EXPECT_EQ(log.Count(kMsgNoMemory, KVLOG_ERROR), 1u);
}

// Splits a number of units into full chunks of 1024 and a rest: 5000 is 4 * 1024 + 904. An exact
// multiple has a rest of 0, so a caller must not expect a last partial chunk.
TEST(BodyChunkTest, QuotientAndRemainder) {
  const struct {
    int32_t units, chunks, rest;
  } cases[] = {{0, 0, 0}, {1, 0, 1}, {1023, 0, 1023}, {1024, 1, 0}, {1025, 1, 1}, {5000, 4, 904}};
  for (const auto& c : cases) {
    EXPECT_EQ(ChunkCount(c.units), c.chunks) << c.units;
    EXPECT_EQ(ChunkRemainder(c.units), c.rest) << c.units;
  }
}

}  // namespace
}  // namespace kv
