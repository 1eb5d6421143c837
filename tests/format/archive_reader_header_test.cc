// The synchronous reader with its header parser: sections of every mode read up to their bodies.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/win.h"
#include "format/archive_reader.h"
#include "framing_text.h"
#include "header_text.h"
#include "kvarchiv/kvarchiv_codes.h"
#include "kvlog64_capture.h"

namespace kv {
namespace {

constexpr unsigned kMsgContentDomain = 9;

// One file of the archive: its header's values, its information record's options and its body.
struct ArchivedFile {
  std::string name;
  test::HeaderFields header;
  uint8_t options;  // 0x80 armoured, 0x40 compressed
  std::string body;
};

std::string Section(const ArchivedFile& f) {
  return test::FileSection(test::InfoText(f.options, 2), f.header.Block(), f.body);
}

// The file list is built from the same vector as the sections, so names and sections come in the
// same order and number.
std::string ArchiveOf(const std::vector<ArchivedFile>& files) {
  std::vector<std::string> names;
  for (const ArchivedFile& f : files) names.push_back(f.name);
  std::string archive = test::ArchiveStart(test::FileListText(names));
  for (const ArchivedFile& f : files) archive += Section(f);
  return archive + kArchiveEndMarker;
}

// Shrinks the string to what was really read, so a body that ends early shows up as a mismatch and
// not as trailing zeros.
std::string ReadBytes(FILE* file, size_t n) {
  std::string bytes(n, '\0');
  bytes.resize(std::fread(bytes.data(), 1, n, file));
  return bytes;
}

std::vector<ArchivedFile> FourFiles() {
  std::vector<ArchivedFile> files(4);
  // 0xC0 is 0x80 + 0x40: armoured and compressed.
  files[0] = {"signed.txt", {}, 0xC0, test::Base64Of("signed and compressed")};
  files[0].header.mode = 2;
  files[0].header.compressed = true;
  // A raw body with a zero byte and text resembling an end line, so its end can be told just from
  // the body length. The literal has 29 characters; the length of 30 takes in its closing zero
  // byte as well.
  files[1] = {"sub\\encrypted.bin", {}, 0, std::string("raw\0bytes\r\n[KORVALD FILE END]", 30)};
  files[1].header.dek = "DEK-Info: DES-EDE3-CBC,0001020304050607\r\n";
  // Without numeric rows the modification time must read back as 0.
  files[1].header.numbers = "";
  files[2] = {"both.doc", {}, 0x80, test::Base64Of(test::PatternBytes(100, 7))};
  files[2].header.mode = 4;
  files[2].header.recipients = {{"QUFB,1", test::Base64Of(test::PatternBytes(256, 8))},
                                {"QkJC,2", test::Base64Of(test::PatternBytes(256, 9))}};
  // A signed file of empty content: no MIC-Info, no body.
  files[3] = {"empty.txt", {}, 0x80, ""};
  files[3].header.mode = 2;
  files[3].header.mic.clear();
  return files;
}

TEST(ArchiveReaderHeader, ReadsEverySectionWithItsHeader) {
  const std::vector<ArchivedFile> files = FourFiles();
  test::OpenBytes archive(ArchiveOf(files));
  ArchiveReader reader;
  for (size_t i = 0; i < files.size(); ++i) {
    const ArchivedFile& f = files[i];
    // ReadArchiveStart already reads the first section up to its body. Later ones take two calls,
    // SkipToSectionEnd and then ReadNextSection.
    if (i == 0) {
      ASSERT_EQ(reader.ReadArchiveStart(archive.file), 1);
      ASSERT_EQ(reader.Names().Count(), files.size());
    } else {
      ASSERT_EQ(reader.SkipToSectionEnd(archive.file), ArchiveReader::kSectionEndFound) << f.name;
      ASSERT_EQ(reader.ReadNextSection(archive.file), 1) << f.name;
    }
    const SectionInfo* info = reader.Section();
    const FileHeader* h = reader.Header();
    ASSERT_NE(info, nullptr) << f.name;
    ASSERT_NE(h, nullptr) << f.name;
    // Both accessors have to lead to the same object, not to two copies that could drift apart.
    EXPECT_EQ(info, h->section) << f.name;
    const uint32_t infoLength = static_cast<uint32_t>(test::InfoText(f.options, 2).size());
    EXPECT_EQ(info->headerLength, f.header.Block().size()) << f.name;
    EXPECT_EQ(info->infoLength, infoLength) << f.name;
    EXPECT_EQ(info->bodyLength, f.body.size()) << f.name;
    // The total covers the header, the information record and the body, plus a fixed 20.
    EXPECT_EQ(info->total, f.header.Block().size() + infoLength + f.body.size() + 20) << f.name;
    EXPECT_EQ(info->armoured, (f.options & 0x80) != 0 ? 1 : 0) << f.name;
    // Compared with the header's own setting and not with the 0x40 option bit, as this value is
    // taken from the header block.
    EXPECT_EQ(info->compressed, f.header.compressed ? 1 : 0) << f.name;
    EXPECT_EQ(info->kind, f.header.mode == 2   ? kSectionSignedOnly
                          : f.header.mode == 3 ? kSectionEncrypted
                                               : kSectionEncryptedSigned)
        << f.name;
    EXPECT_EQ(h->HasMic(), !f.header.mic.empty() && f.header.mode != 3) << f.name;
    EXPECT_EQ(h->recipients.Count(), static_cast<int32_t>(f.header.recipients.size())) << f.name;
    // Signed files name no cipher. Of the encrypted ones, file 1 has its DEK-Info row replaced by
    // a DES-EDE3-CBC one, hence 3DES there and AES-256 otherwise.
    EXPECT_EQ(h->cipherAlgId, f.header.mode == 2 ? 0u : i == 1 ? CALG_3DES : CALG_AES_256) << f.name;
    EXPECT_EQ(h->modifiedTime, f.header.numbers.empty() ? 0u : 1700000000u) << f.name;
    // Reading exactly bodyLength bytes leaves the file just behind the body, from where the next
    // round looks for the section's end.
    EXPECT_EQ(ReadBytes(archive.file, info->bodyLength), f.body) << f.name;
  }
  ASSERT_EQ(reader.SkipToSectionEnd(archive.file), ArchiveReader::kSectionEndFound);
  KVLogCapture log;
  // After the last section the reader meets the archive end line where a section should start.
  // That counts as a failure and clears the section and header of the previous file.
  EXPECT_EQ(reader.ReadNextSection(archive.file), 0);
  EXPECT_EQ(GetLastError(), KVARCHIVE_E_BAD_FORMAT);  // the archive end line
  EXPECT_EQ(reader.Section(), nullptr);
  EXPECT_EQ(reader.Header(), nullptr);
}

TEST(ArchiveReaderHeader, HeaderFailuresEndTheSection) {
  std::vector<ArchivedFile> files = FourFiles();
  // (A signed file without MIC-Info whose body is not empty is read; its verification fails it.)
  ArchivedFile malformed = files[1];
  // Leaves the row in place but takes its value away, so the parser gets through the rows before
  // it and fails here.
  const std::string block = test::Replaced(malformed.header.Block(), "Content-Domain: RFC822", "Content-Domain:");
  const struct {
    std::string section;
    DWORD code;
    unsigned message;
  } cases[] = {
      {test::FileSection(test::InfoText(0, 2), block, "x"), KVARCHIVE_E_BAD_FORMAT, kMsgContentDomain},
  };
  for (const auto& c : cases) {
    // The broken section is tried as the first one and behind a valid one, since ReadArchiveStart
    // and ReadNextSection both reach the header parser and have to fail alike.
    for (bool first : {true, false}) {
      std::string content = test::ArchiveStart(test::FileListText({"a", "b"}));
      if (!first) content += Section(files[2]);
      test::OpenBytes archive(content + c.section + kArchiveEndMarker);
      ArchiveReader reader;
      if (!first) {
        ASSERT_EQ(reader.ReadArchiveStart(archive.file), 1);
        ASSERT_EQ(reader.SkipToSectionEnd(archive.file), ArchiveReader::kSectionEndFound);
      }
      // Started after the valid part has been read, so that the count below covers the failing
      // call alone.
      KVLogCapture log;
      SetLastError(0);
      EXPECT_EQ(first ? reader.ReadArchiveStart(archive.file) : reader.ReadNextSection(archive.file), 0) << c.code;
      EXPECT_EQ(GetLastError(), c.code);
      EXPECT_EQ(log.Count(c.message, KVLOG_ERROR), 1u) << c.code;
      // The header stays with what was read, for the engine's result records.
      ASSERT_NE(reader.Header(), nullptr);
      // Proc-Type comes before the broken row, so its number was already stored when parsing
      // stopped.
      EXPECT_EQ(reader.Header()->procTypeNumber, 4);
      // The engine goes on with the next section from the section's end line.
      EXPECT_EQ(reader.SkipToSectionEnd(archive.file), ArchiveReader::kSectionEndFound);
    }
  }
}

}  // namespace
}  // namespace kv
