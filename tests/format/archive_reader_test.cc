/*
 * Exercises the framing of archives: the start marker, the file list, and the section lines around
 * header blocks and bodies. Test helpers compose archives as text, which goes into a named
 * ArchiveFile for CountArchiveFiles, since that opens a path, and into an anonymous OpenArchive
 * where the reader takes an open file. For the latter, LineHeaderReader replaces the header parser
 * by one that merely collects lines. Reading follows a fixed order: ReadArchiveStart, then
 * SkipToSectionEnd and ReadNextSection for each further section, with the file position carrying
 * the progress between calls. Failures are judged by return value, last error and log messages
 * together.
 */
#include "format/archive_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base/win.h"
#include "framing_text.h"
#include "kvarchiv/kvarchiv_codes.h"
#include "kvlog64_capture.h"
#include "../support/anonymous_file.h"

namespace kv {
namespace {

// Numbers of the log messages the tests look for. Several failures share one error code, and the
// message then tells them apart.
constexpr unsigned kMsgCannotOpen = 4;
constexpr unsigned kMsgBadComplement = 6;
constexpr unsigned kMsgFraming = 7;
constexpr unsigned kMsgNoFiles = 26;
constexpr unsigned kMsgNotDecoded = 47;

const std::vector<std::string> kThreeNames = {"a.txt", "report.doc", "sub\\data.bin"};
// The empty file list record 30 05 02 01 00 30 00.
constexpr char kEmptyList[] = "MAUCAQAwAA==";
// Ends with its own blank line but has no end marker, so it equals what LineHeaderReader collects,
// and its size is the expected headerLength.
const std::string kHeader = "Proc-Type: 4,MIC-ONLY\r\nContent-Domain: RFC822\r\n\r\n";
// A raw body holds any byte.
const std::string kSecondBody("second\0body\n", 12);

// A reader whose header block parser takes the block's lines as they are, so that the framing
// around it can be read on its own.
class LineHeaderReader : public ArchiveReader {
 public:
  // Releases through this class's own override. Once the base destructor runs, a virtual call no
  // longer reaches it.
  ~LineHeaderReader() override { ReleaseHeader(); }
  // The lines of the last header block, without the end line.
  std::string headerBlock;

 protected:
  // Collects lines until the end marker and leaves the file right behind it, where the reader goes
  // on. The returned pointer still belongs to info_ and is good until the next call or
  // ReleaseHeader. If the file ends first, the result is null and the last error is set for the
  // caller to pass on.
  SectionInfo* ParseHeaderBlock(FILE* file) override {
    info_ = std::make_unique<SectionInfo>();
    headerBlock.clear();
    char line[kLineBufferSize];
    while (std::fgets(line, sizeof line, file) != nullptr) {
      // fgets keeps the line end, so the marker has to match including its line break.
      if (std::string(line) == kHeaderEndMarker) return info_.get();
      headerBlock += line;
    }
    SetLastError(KVARCHIVE_E_UNEXPECTED_EOF);
    return nullptr;
  }
  void ReleaseHeader() override { info_.reset(); }

 private:
  std::unique_ptr<SectionInfo> info_;
};

// An archive's bytes in a file of its own, removed afterwards.
class ArchiveFile {
 public:
  // The test name, the process id and a counter make up the path, so neither tests running in
  // parallel processes nor several archives within one test overwrite each other.
  explicit ArchiveFile(const std::string& content) {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    path_ = ::testing::TempDir() + "kv_framing_" + test->name() + "_" + std::to_string(getpid()) + "_" +
            std::to_string(++count_) + ".kva";
    FILE* f = std::fopen(path_.c_str(), "wb");
    if (f != nullptr) {
      std::fwrite(content.data(), 1, content.size(), f);
      std::fclose(f);
    }
  }
  ~ArchiveFile() { std::remove(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  // Shared by all instances and raised before use, so the first archive of a process gets number
  // 1.
  static inline int count_ = 0;
  std::string path_;
};

// An archive's bytes in an anonymous file, positioned at its start.
struct OpenArchive {
  // The rewind matters because the reader starts at the current position, which after writing is
  // the end of the file.
  explicit OpenArchive(const std::string& content) : file(::kvtest::AnonymousFile()) {
    std::fwrite(content.data(), 1, content.size(), file);
    std::rewind(file);
  }
  ~OpenArchive() { std::fclose(file); }
  FILE* file;
};

std::vector<std::string> NamesOf(AStringList& list) {
  std::vector<std::string> names;
  for (uint32_t i = 0; i < list.Count(); ++i) names.emplace_back(list.GetAt(static_cast<int32_t>(i))->Get());
  return names;
}

std::string ReadBytes(FILE* file, size_t n) {
  std::string bytes(n, '\0');
  bytes.resize(std::fread(bytes.data(), 1, n, file));
  return bytes;
}

// Mixes one armoured section with two raw ones and gives the second and third their own letters
// for the section line, so a reader that insists on one form fails.
std::string ThreeFileArchive() {
  return test::ArchiveStart(test::FileListText(kThreeNames)) +
         test::FileSection(test::InfoText(0x80, 2), kHeader, "Zmlyc3Q=") +
         test::FileSection(test::InfoText(0, 2), kHeader, kSecondBody, "ab") +
         test::FileSection(test::InfoText(0, 2), kHeader, "third", "aa") + kArchiveEndMarker;
}

TEST(CountArchiveFiles, CountsTheNamesOfTheFileList) {
  const std::string listText = test::FileListText(kThreeNames);
  ArchiveFile archive(ThreeFileArchive());
  ArchiveReader reader;
  BinaryData text;
  EXPECT_EQ(reader.CountArchiveFiles(archive.path().c_str(), text), 3u);
  // The text from the blank line after the header line up to the section start marker.
  EXPECT_EQ(test::Content(text), "\r\n" + test::Wrap(listText));
  const std::string path = archive.path();
  // The folder ends in the native separator ('\\' on Windows, where the temporary path is native).
  EXPECT_EQ(reader.OutputFolder(), path.substr(0, path.rfind(kPathSeparator) + 1));
}

TEST(CountArchiveFiles, TheEndOfTheFileEndsTheListLikeASectionStart) {
  ArchiveFile archive(test::ArchiveStart(test::FileListText(kThreeNames)));
  ArchiveReader reader;
  BinaryData text;
  EXPECT_EQ(reader.CountArchiveFiles(archive.path().c_str(), text), 3u);
}

TEST(CountArchiveFiles, FailuresCountNoFile) {
  // The start marker has to match exactly, so a lone LF or lower case is a format error, whereas a
  // file that simply stops is an unexpected end. The last three cases share one code: an empty
  // list and a missing one log that there are no files, and a record of another type logs that it
  // could not be decoded.
  const struct {
    std::string content;
    DWORD code;
    unsigned message;
  } cases[] = {
      {"This is not an archive.\r\n", KVARCHIVE_E_BAD_FORMAT, kMsgFraming},
      {"[KORVALD ARCHIVE START]\n" + test::ArchiveHeaderLine("MAA=") + "\r\nMAA=\r\n", KVARCHIVE_E_BAD_FORMAT,
       kMsgFraming},
      {"[korvald archive start]\r\n" + test::ArchiveHeaderLine("MAA=") + "\r\nMAA=\r\n", KVARCHIVE_E_BAD_FORMAT,
       kMsgFraming},
      {"", KVARCHIVE_E_UNEXPECTED_EOF, kMsgFraming},
      {kArchiveStartMarker, KVARCHIVE_E_UNEXPECTED_EOF, kMsgFraming},
      {test::ArchiveStart(kEmptyList) + kFileStartMarker, KVARCHIVE_E_NO_FILE_LIST, kMsgNoFiles},
      {test::ArchiveStart("") + kFileStartMarker, KVARCHIVE_E_NO_FILE_LIST, kMsgNoFiles},
      {test::ArchiveStart(test::InfoText(0x80, 2)) + kFileStartMarker, KVARCHIVE_E_NO_FILE_LIST, kMsgNotDecoded},
  };
  for (const auto& c : cases) {
    ArchiveFile archive(c.content);
    KVLogCapture log;
    SetLastError(0);
    ArchiveReader reader;
    BinaryData text;
    EXPECT_EQ(reader.CountArchiveFiles(archive.path().c_str(), text), 0u) << c.content;
    EXPECT_EQ(GetLastError(), c.code) << c.content;
    EXPECT_EQ(log.Count(c.message, KVLOG_ERROR), 1u) << c.content;
  }
}

TEST(CountArchiveFiles, AnArchiveThatCannotBeOpened) {
  const std::string path = ::testing::TempDir() + "kv_framing_missing_" + std::to_string(getpid()) + ".kva";
  KVLogCapture log;
  ArchiveReader reader;
  BinaryData text;
  EXPECT_EQ(reader.CountArchiveFiles(path.c_str(), text), 0u);
  EXPECT_EQ(GetLastError(), KVARCHIVE_E_FILE_IO);
  ASSERT_EQ(log.Count(kMsgCannotOpen, KVLOG_ERROR), 1u);
  // The message has to name the path, so that a user can tell which archive was meant.
  EXPECT_EQ(log.Entries().back().text, path);
}

TEST(ReadArchiveStart, ReadsTheListAndTheFirstSectionUpToItsBody) {
  OpenArchive archive(ThreeFileArchive());
  LineHeaderReader reader;
  ASSERT_EQ(reader.ReadArchiveStart(archive.file), 1);
  EXPECT_EQ(NamesOf(reader.Names()), kThreeNames);
  EXPECT_EQ(reader.headerBlock, kHeader);
  const SectionInfo* info = reader.Section();
  ASSERT_NE(info, nullptr);
  const uint32_t infoLength = static_cast<uint32_t>(test::InfoText(0x80, 2).size());
  EXPECT_EQ(info->headerLength, kHeader.size());
  EXPECT_EQ(info->infoLength, infoLength);
  // The 8 characters of "Zmlyc3Q=": the length counts the body as stored, before any decoding.
  EXPECT_EQ(info->bodyLength, 8u);
  EXPECT_EQ(info->total, kHeader.size() + infoLength + 8 + 20);
  EXPECT_EQ(info->armoured, 1);
  EXPECT_EQ(ReadBytes(archive.file, info->bodyLength), "Zmlyc3Q=");
}

TEST(ReadNextSection, ReadsEverySectionAndNeedsNoArchiveEnd) {
  // Without the archive end line, and with blank lines before the second section.
  std::string content = ThreeFileArchive();
  // Cuts off the archive end line, so the file stops right after the last section.
  content.resize(content.size() - MarkerLength(kArchiveEndMarker));
  const std::string firstEnd = std::string(kBodyEnd) + kFileStartMarker;
  // find returns the first match, so the two blank lines go between the first and second sections.
  content.replace(content.find(firstEnd), firstEnd.size(), std::string(kBodyEnd) + "\r\n\r\n" + kFileStartMarker);
  OpenArchive archive(content);
  LineHeaderReader reader;
  ASSERT_EQ(reader.ReadArchiveStart(archive.file), 1);
  const std::string bodies[] = {kSecondBody, "third"};
  for (const std::string& body : bodies) {
    // In the first round nobody has read the first body, so the skip must also pass over unread
    // data; in the second round the body has already been consumed.
    ASSERT_EQ(reader.SkipToSectionEnd(archive.file), ArchiveReader::kSectionEndFound);
    ASSERT_EQ(reader.ReadNextSection(archive.file), 1) << body;
    ASSERT_NE(reader.Section(), nullptr);
    EXPECT_EQ(reader.Section()->armoured, 0);
    EXPECT_EQ(reader.headerBlock, kHeader);
    EXPECT_EQ(ReadBytes(archive.file, reader.Section()->bodyLength), body);
  }
  ASSERT_EQ(reader.SkipToSectionEnd(archive.file), ArchiveReader::kSectionEndFound);
  KVLogCapture log;
  EXPECT_EQ(reader.ReadNextSection(archive.file), 0);
  EXPECT_EQ(GetLastError(), KVARCHIVE_E_UNEXPECTED_EOF);
  EXPECT_TRUE(log.Logged(kMsgFraming, KVLOG_ERROR));
  // A failed call must not leave the previous section visible, or a caller could take it for a new
  // one.
  EXPECT_EQ(reader.Section(), nullptr);
  EXPECT_EQ(reader.SkipToSectionEnd(archive.file), ArchiveReader::kEndOfFile);
}

TEST(ReadArchiveStart, FileListBlocksOfAnyLayoutDecodeTheSame) {
  const std::string list = test::FileListText(kThreeNames);
  // Guards the cases below: a list that fits on one 64-character line would not be wrapped at all,
  // and the layouts would hardly differ.
  ASSERT_GT(list.size(), 64u);
  // The third block breaks after 7 characters, inside a Base64 group of four, so groups have to be
  // joined across lines. In the last one insert works on the wrapped text before the leading line
  // break is added: 64 characters and a line end make 66, so the white space lands between the
  // first and second lines.
  const std::string blocks[] = {
      "\r\n" + test::Wrap(list),                                                          // as written
      "\r\n\r\n" + test::Wrap(list, 10) + "\r\n\r\n",                                     // blank lines, short lines
      "\r\n" + test::Wrap(list.substr(0, 7)) + "\r\n" + test::Wrap(list.substr(7), 100),  // odd lengths
      "\r\n" + list + "\r\n",                                                             // one long line
      "\r\n" + test::Wrap(list, 64).insert(66, "  \t\r\n"),  // white space between characters
  };
  for (const std::string& block : blocks) {
    OpenArchive archive(kArchiveStartMarker + test::ArchiveHeaderLine(list) + block +
                        test::FileSection(test::InfoText(0x80, 2), kHeader, "Zmlyc3Q="));
    LineHeaderReader reader;
    ASSERT_EQ(reader.ReadArchiveStart(archive.file), 1) << block;
    EXPECT_EQ(NamesOf(reader.Names()), kThreeNames) << block;
  }
}

TEST(ReadArchiveStart, AListWithoutNamesStillLetsTheFirstSectionBeRead) {
  OpenArchive archive(test::ArchiveStart(kEmptyList) + test::FileSection(test::InfoText(0, 2), kHeader, "x"));
  KVLogCapture log;
  LineHeaderReader reader;
  // Returns 1 although the last error is set, so a caller has to go by the return value here.
  // CountArchiveFiles treats the same empty list as a failure and returns 0.
  ASSERT_EQ(reader.ReadArchiveStart(archive.file), 1);
  EXPECT_EQ(reader.Names().Count(), 0u);
  EXPECT_EQ(GetLastError(), KVARCHIVE_E_NO_FILE_LIST);
  EXPECT_EQ(log.Count(kMsgNoFiles, KVLOG_ERROR), 1u);
  EXPECT_EQ(ReadBytes(archive.file, 1), "x");
}

TEST(ReadArchiveStart, TheArchiveHeaderLineIsNotExamined) {
  const std::string list = test::FileListText(kThreeNames);
  // The line is passed over whatever it holds, so its length and checksum do not guard the list.
  // The list itself still has to decode.
  OpenArchive archive(kArchiveStartMarker + std::string("QXFBzz anything at all\r\n\r\n") + test::Wrap(list) +
                      test::FileSection(test::InfoText(0, 2), kHeader, "x"));
  LineHeaderReader reader;
  ASSERT_EQ(reader.ReadArchiveStart(archive.file), 1);
  EXPECT_EQ(NamesOf(reader.Names()), kThreeNames);
}

TEST(ReadArchiveStart, FailuresOfTheFramingLeaveTheirCodes) {
  const std::string start = test::ArchiveStart(test::FileListText(kThreeNames));
  const std::string info = test::InfoText(0x80, 2);
  const std::string section = test::FileSection(info, kHeader, "x");
  // The same sum as in a valid section line: header, information record, a body of 1 byte and the
  // fixed 20.
  const uint32_t total = static_cast<uint32_t>(kHeader.size() + info.size() + 1 + 20);
  // Most cases stop the archive at a successively later point. The one with a section line of its
  // own subtracts 1 from the complement of total + header + info + body, so the lengths are right
  // and just their check value is not; the rest is borrowed from the valid section, starting at
  // the first blank line.
  const struct {
    std::string content;
    DWORD code;
    unsigned message;
  } cases[] = {
      {"[KORVALD ARCHIVE START]\n" + start.substr(MarkerLength(kArchiveStartMarker)) + section, KVARCHIVE_E_BAD_FORMAT,
       kMsgFraming},
      {start, KVARCHIVE_E_UNEXPECTED_EOF, kMsgFraming},                     // no section start
      {start + "MAA=", KVARCHIVE_E_UNEXPECTED_EOF, kMsgFraming},            // a last line without line end
      {start + kFileStartMarker, KVARCHIVE_E_UNEXPECTED_EOF, kMsgFraming},  // no section header line
      {start + section.substr(0, section.find(kHeaderStartMarker)), KVARCHIVE_E_UNEXPECTED_EOF, kMsgFraming},
      {start + kFileStartMarker +
           test::SectionLine("ac", ~(total + static_cast<uint32_t>(kHeader.size() + info.size() + 1)) - 1, total,
                             static_cast<uint32_t>(kHeader.size()), static_cast<uint32_t>(info.size()), 1, 0, 0) +
           section.substr(section.find("\r\n\r\n")),
       KVARCHIVE_E_BAD_SECTION_HEADER, kMsgBadComplement},
      {start + test::FileSection("AAAA", kHeader, "x"), KVARCHIVE_E_ASN1, kMsgNotDecoded},
  };
  for (const auto& c : cases) {
    OpenArchive archive(c.content);
    KVLogCapture log;
    // Keeps the code of the previous case from passing for this one's.
    SetLastError(0);
    LineHeaderReader reader;
    EXPECT_EQ(reader.ReadArchiveStart(archive.file), 0) << c.content;
    EXPECT_EQ(GetLastError(), c.code) << c.content;
    EXPECT_EQ(log.Count(c.message, KVLOG_ERROR), 1u) << c.content;
  }
}

TEST(ReadNextSection, FailuresOfTheFramingLeaveTheirCodes) {
  const std::string first =
      test::ArchiveStart(test::FileListText(kThreeNames)) + test::FileSection(test::InfoText(0x80, 2), kHeader, "x");
  const std::string next = test::FileSection(test::InfoText(0, 2), kHeader, "y");
  // Between sections just CR LF counts as a blank line. The last case cuts the section 4 bytes
  // after the start of its first blank line, so the section line is complete and the header start
  // line is missing.
  const struct {
    std::string tail;
    DWORD code;
  } cases[] = {
      {" \r\n" + next, KVARCHIVE_E_BAD_FORMAT},     // a line holding a space
      {"\r\n\n" + next, KVARCHIVE_E_BAD_FORMAT},    // a lone LF is not a blank line
      {kArchiveEndMarker, KVARCHIVE_E_BAD_FORMAT},  // no further section
      {"\r\n\r\n", KVARCHIVE_E_UNEXPECTED_EOF},
      {next.substr(0, next.find("\r\n\r\n") + 4), KVARCHIVE_E_UNEXPECTED_EOF},  // no header start line
  };
  for (const auto& c : cases) {
    OpenArchive archive(first + c.tail);
    LineHeaderReader reader;
    ASSERT_EQ(reader.ReadArchiveStart(archive.file), 1);
    // Brings the file to the start of the tail; the capture begins after it, so that the one
    // expected message can only come from ReadNextSection.
    ASSERT_EQ(reader.SkipToSectionEnd(archive.file), ArchiveReader::kSectionEndFound);
    KVLogCapture log;
    SetLastError(0);
    EXPECT_EQ(reader.ReadNextSection(archive.file), 0) << c.tail;
    EXPECT_EQ(GetLastError(), c.code) << c.tail;
    EXPECT_EQ(log.Count(kMsgFraming, KVLOG_ERROR), 1u) << c.tail;
    EXPECT_EQ(reader.Section(), nullptr) << c.tail;
  }
}

TEST(DecodeFileList, AddsTheNamesInListOrder) {
  AStringList names;
  // A name already in the list shows that decoding appends and does not clear what is there.
  ASSERT_EQ(names.AddBack("kept"), 1);
  BinaryData text("MBcCAQAwEjAQGQVhLnR4dBkAAgEFAwIGgA==");
  DecodeFileList(text, names);
  EXPECT_EQ(NamesOf(names), (std::vector<std::string>{"kept", "a.txt"}));
}

TEST(DecodeFileList, FailuresAddNothing) {
  // DecodeFileList returns nothing, so failure shows in the last error alone. Empty text sets a
  // code without logging, while text that is not Base64 and a record of another type log one
  // message each. CountArchiveFiles reports that last record as KVARCHIVE_E_NO_FILE_LIST instead.
  const struct {
    std::string text;
    DWORD code;
    size_t messages;
  } cases[] = {
      {"", KVARCHIVE_E_NO_FILE_LIST, 0},
      {"Q===", KVARCHIVE_E_ASN1, 1},
      {test::InfoText(0x80, 2), KVARCHIVE_E_ASN1, 1},
  };
  for (const auto& c : cases) {
    KVLogCapture log;
    SetLastError(0);
    AStringList names;
    BinaryData text(c.text.c_str());
    DecodeFileList(text, names);
    EXPECT_EQ(names.Count(), 0u) << c.text;
    EXPECT_EQ(GetLastError(), c.code) << c.text;
    EXPECT_EQ(log.Count(kMsgNotDecoded, KVLOG_ERROR), c.messages) << c.text;
  }
}

}  // namespace
}  // namespace kv
