#include "format/section_info.h"

#include <gtest/gtest.h>

#include <string>

#include "base/win.h"
#include "framing_text.h"
#include "kvarchiv/kvarchiv_codes.h"
#include "kvlog64_capture.h"

namespace kv {
namespace {

constexpr unsigned kMsgNotDecoded = 47;
constexpr char kTokenId[] = "1.2.3.4.9999";

TEST(DecodeSectionInfo, TakesTheArmourFlagAndTheTimestampToken) {
  const struct {
    std::string text;
    uint8_t armoured;
    uint8_t hasToken;
    std::string token;
  } cases[] = {
      {test::InfoText(0x80, 2), 1, 0, ""},
      {test::InfoText(0xC0, 2), 1, 0, ""},
      {test::InfoText(0x40, 2), 0, 0, ""},
      {test::InfoText(0, 0), 0, 0, ""},  // a writer without settings writes no option bits
      {test::InfoText(0x80, 2, {{"1.2.3.4.5", "other"}, {kTokenId, "0\x03\x02\x01\x07"}, {kTokenId, "second"}}), 1, 1,
       "0\x03\x02\x01\x07"},
      {test::InfoText(0, 0, {{"1.2.3.4.9998", "other"}}), 0, 0, ""},
      // The block as it stands in the archive, in lines with a blank line before it.
      {"\r\n" + test::Wrap(test::InfoText(0x80, 2, {{kTokenId, "tok"}})), 1, 1, "tok"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.text.empty());
    SectionInfo info;
    info.hasToken = 1;
    info.token.Assign("stale", 5);
    BinaryData text(c.text.c_str());
    ASSERT_EQ(DecodeSectionInfo(info, text), 1) << c.text;
    EXPECT_EQ(info.armoured, c.armoured) << c.text;
    EXPECT_EQ(info.hasToken, c.hasToken) << c.text;
    EXPECT_EQ(test::Content(info.token), c.token) << c.text;
  }
}

TEST(DecodeSectionInfo, RefusesWhatDoesNotDecode) {
  const std::string cases[] = {
      "",
      "Q===",                                  // refused by the Base64 decoder itself
      "MBcCAQAwEjAQGQVhLnR4dBkAAgEFAwIGgA==",  // a file list, not an information record
      test::InfoText(0x80, 2).substr(0, 40),   // cut short
  };
  for (const std::string& c : cases) {
    KVLogCapture log;
    SetLastError(0);
    SectionInfo info;
    BinaryData text(c.c_str());
    EXPECT_EQ(DecodeSectionInfo(info, text), 0) << c;
    EXPECT_EQ(GetLastError(), KVARCHIVE_E_ASN1) << c;
    EXPECT_EQ(log.Count(kMsgNotDecoded, KVLOG_ERROR), 1u) << c;
  }
}

}  // namespace
}  // namespace kv
