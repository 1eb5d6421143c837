/*
 * Checks how a section header line is written and read back: a two-letter version followed by
 * seven packed numbers, F1 to F7. F2 is the total of the three lengths plus 20, and F1 is the
 * complement of the sum of F2 to F5, which decoding verifies. SectionHeader is tested by itself
 * first, then through ParseSectionHeader, which copies the total and the lengths into a
 * SectionInfo.
 */
#include "format/section_header.h"

#include <gtest/gtest.h>

#include <string>

#include "base/win.h"
#include "format/section_info.h"
#include "framing_text.h"
#include "kvarchiv/kvarchiv_codes.h"
#include "kvlog64_capture.h"

namespace kv {
namespace {

// Both failures leave the same error code, so the tests tell them apart by message number.
constexpr unsigned kMsgBadVersion = 5;
constexpr unsigned kMsgBadComplement = 6;

TEST(SectionHeader, WritesTheSevenFieldsOfVersionAc) {
  SectionHeader header;
  header.SetLengths(300, 96, 1500);  // header block H, information I, body B
  header.SetInfoChecksum(-77028);
  header.SetContentCrc(0xE181);
  BinaryData out;
  ASSERT_EQ(header.EncodeTo(out), 1);
  const uint32_t total = 96 + 300 + 1500 + 20;
  // The lengths add up to 1896 and the total is 1916, so F1 is the complement of 1896 + 1916 =
  // 3812.
  EXPECT_EQ(test::Content(out), "ac" + test::Packed(~(2 * (96 + 300 + 1500) + 20)) + test::Packed(total) +
                                    test::Packed(300) + test::Packed(96) + test::Packed(1500) +
                                    test::Packed(static_cast<uint32_t>(-77028)) + test::Packed(0xE181));
  // Two version letters and seven numbers of eight characters make 58.
  EXPECT_EQ(out.Length(), SectionHeader::kEncodedLength);

  SectionHeader read;
  ASSERT_EQ(read.DecodeFrom(reinterpret_cast<const char*>(out.Data()), out.Length()), 1);
  EXPECT_EQ(read.Total(), total);
  EXPECT_EQ(read.HeaderLength(), 300u);
  EXPECT_EQ(read.InfoLength(), 96u);
  EXPECT_EQ(read.BodyLength(), 1500u);
  EXPECT_EQ(read.InfoChecksum(), static_cast<uint32_t>(-77028));
  EXPECT_EQ(read.ContentCrc(), 0xE181u);
}

// The sums are taken in 32 bits and may overflow; encoding and decoding have to wrap alike or the
// complement would not match.
TEST(SectionHeader, LengthsWrapModulo2To32) {
  SectionHeader header;
  header.SetLengths(0xFFFFFFF0u, 0x20, 0);
  BinaryData out;
  ASSERT_EQ(header.EncodeTo(out), 1);
  SectionHeader read;
  ASSERT_EQ(read.DecodeFrom(reinterpret_cast<const char*>(out.Data()), out.Length()), 1);
  // 0x20 + 0xFFFFFFF0 wraps to 0x10, and 20 more gives 36.
  EXPECT_EQ(read.Total(), 0x20u + 0xFFFFFFF0u + 20);
}

TEST(SectionHeader, AcceptsVersionsAaToAc) {
  const struct {
    std::string line;
    uint32_t crc;
  } cases[] = {
      {test::SectionLine("aa", 10, 20, 30) + "\r\n", 0},
      // A version "aa" line ends after F6: what follows is not read as F7.
      {test::SectionLine("aa", 10, 20, 30) + test::Packed(77) + "\r\n", 0},
      {test::SectionLine("ab", 10, 20, 30, 77) + "\r\n", 77},
      {test::SectionLine("ac", 10, 20, 30, 77) + "\r\n", 77},
      // An "ab" line written without F7 reads it as 0.
      {test::SectionLine("aa", 10, 20, 30).replace(0, 2, "ab") + "\r\n", 0},
  };
  for (const auto& c : cases) {
    SectionHeader header;
    ASSERT_EQ(header.DecodeFrom(c.line.c_str(), static_cast<uint32_t>(c.line.size())), 1) << c.line;
    EXPECT_EQ(header.Version(), c.line.substr(0, 2));
    EXPECT_EQ(header.HeaderLength(), 10u);
    EXPECT_EQ(header.InfoLength(), 20u);
    EXPECT_EQ(header.BodyLength(), 30u);
    EXPECT_EQ(header.ContentCrc(), c.crc) << c.line;
  }
}

TEST(SectionHeader, RefusesOtherVersionsAndAFailedComplement) {
  const std::string good = test::SectionLine("ac", 10, 20, 30);
  // This is 80, so a valid F1 would be the complement of 80 + 60 = 140.
  const uint32_t total = 10 + 20 + 30 + 20;
  const struct {
    std::string line;
    unsigned message;
  } cases[] = {
      {"ad" + good.substr(2), kMsgBadVersion},
      {"AC" + good.substr(2), kMsgBadVersion},
      {"a`" + good.substr(2), kMsgBadVersion},
      {"ba" + good.substr(2), kMsgBadVersion},
      {"a", kMsgBadVersion},
      {"", kMsgBadVersion},
      // F1 one less than the complement of the sum.
      {test::SectionLine("ac", ~(total + 10 + 20 + 30) - 1, total, 10, 20, 30, 0, 0), kMsgBadComplement},
      // F2 that is not counted in F1.
      {test::SectionLine("ac", ~(total + 10 + 20 + 30), total + 1, 10, 20, 30, 0, 0), kMsgBadComplement},
  };
  for (const auto& c : cases) {
    KVLogCapture log;
    // Cleared for each row so that the code left by the row before can't satisfy the check.
    SetLastError(0);
    SectionHeader header;
    EXPECT_EQ(header.DecodeFrom(c.line.c_str(), static_cast<uint32_t>(c.line.size())), 0) << c.line;
    EXPECT_EQ(GetLastError(), KVARCHIVE_E_BAD_SECTION_HEADER) << c.line;
    EXPECT_EQ(log.Count(c.message, KVLOG_ERROR), 1u) << c.line;
    // The rows with a bad complement carry a body length of 30, which must not show after the
    // refusal.
    EXPECT_EQ(header.BodyLength(), 0u);
  }
}

TEST(SectionHeader, FieldsBeyondAShortLineReadAsZero) {
  // "ac", F1 and F2 only: F3 to F7 are not there, so the sum is F2 alone.
  const std::string line = "ac" + test::Packed(~40u) + test::Packed(40);
  SectionInfo info;
  // A value that is not zero beforehand proves that the absent field is stored as 0 and not just
  // skipped.
  info.bodyLength = 99;
  ASSERT_EQ(ParseSectionHeader(info, line.c_str()), 1);
  EXPECT_EQ(info.total, 40u);
  EXPECT_EQ(info.headerLength, 0u);
  EXPECT_EQ(info.bodyLength, 0u);
}

TEST(SectionHeader, ParseSectionHeaderStoresF2ToF5) {
  const std::string line = test::SectionLine("ac", 7, 96, 1024, 5) + "\r\n";
  SectionInfo info;
  ASSERT_EQ(ParseSectionHeader(info, line.c_str()), 1);
  // 7 + 96 + 1024 + 20 is 1147.
  EXPECT_EQ(info.total, 7u + 96 + 1024 + 20);
  EXPECT_EQ(info.headerLength, 7u);
  EXPECT_EQ(info.infoLength, 96u);
  EXPECT_EQ(info.bodyLength, 1024u);

  KVLogCapture log;
  // A refused line must leave the caller's record as it was.
  SectionInfo untouched;
  EXPECT_EQ(ParseSectionHeader(untouched, ("ad" + line.substr(2)).c_str()), 0);
  EXPECT_EQ(untouched.total, 0u);
  EXPECT_TRUE(log.Logged(kMsgBadVersion));
}

}  // namespace
}  // namespace kv
