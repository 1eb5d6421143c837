/*
 * Checks the one-line archive header that ArchiveHeader derives from the file list text: the exact
 * line for a short list, reading a written line back, and refusing damaged lines without keeping a
 * length from them.
 */
#include "format/archive_header.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/line_checksum.h"
#include "framing_text.h"

namespace kv {
namespace {

constexpr char kOneEntryList[] = "MBcCAQAwEjAQGQVhLnR4dBkAAgEFAwIGgA==";

std::string Encode(const char* listText) {
  ArchiveHeader header;
  header.SetFileListText(listText, static_cast<uint32_t>(std::strlen(listText)));
  BinaryData out;
  EXPECT_EQ(header.EncodeTo(out), 1);
  return test::Content(out);
}

TEST(ArchiveHeader, LineForTheFileListTextMAA) {
  EXPECT_EQ(Encode("MAA="), "QXFAaa////+w==AAAABA==AANpKg==");
  EXPECT_EQ(Encode("MAA=").size(), ArchiveHeader::kEncodedLength);
}

TEST(ArchiveHeader, DecodesWhatItEncodes) {
  // A line end may follow the header, as it does in an archive.
  const std::string line = Encode(kOneEntryList) + "\r\n";
  ArchiveHeader header;
  ASSERT_EQ(header.DecodeFrom(line.c_str(), static_cast<uint32_t>(line.size())), 1);
  EXPECT_EQ(header.FileListLength(), std::strlen(kOneEntryList));
  EXPECT_EQ(header.FileListChecksum(), LineChecksum(kOneEntryList, std::strlen(kOneEntryList)));
  EXPECT_STREQ(header.FormatLetters(), "aa");
}

TEST(ArchiveHeader, DecodeRefusesAMalformedLine) {
  const std::string good = Encode("MAA=");
  // Characters 6 to 13 hold the complement of the list length. "MAA=" has 4 characters, so putting
  // ~5 there contradicts the length in the line. The other two cases change the magic and drop the
  // last character.
  const std::string cases[] = {
      "QXFB" + good.substr(4),                                  // another magic
      good.substr(0, 6) + test::Packed(~5u) + good.substr(14),  // complement of another length
      good.substr(0, ArchiveHeader::kEncodedLength - 1),        // cut short
  };
  for (const std::string& line : cases) {
    ArchiveHeader header;
    EXPECT_EQ(header.DecodeFrom(line.c_str(), static_cast<uint32_t>(line.size())), 0) << line;
    EXPECT_EQ(header.FileListLength(), 0u) << line;
  }
}

}  // namespace
}  // namespace kv
