// Headers far larger than any writer makes: values of many megabytes are read whole, and a header
// longer than the readers take is refused with its own code, not read without bound.
#include <gtest/gtest.h>

#include <string>

#include "base/win.h"
#include "format/line_reader.h"
#include "format/parse_file_header.h"
#include "header_text.h"
#include "kvarchiv/kvarchiv_codes.h"
#include "kvlog64_capture.h"

namespace kv {
namespace {

constexpr unsigned kMsgHeaderTooLarge = 17;
constexpr size_t kMiB = size_t{1} << 20;

const std::string kBody = "BODY\r\n[KORVALD FILE END]\r\n";

using Parsed = test::ParsedHeader;

using test::Base64Of;
using test::BytesOf;
using test::PatternBytes;

// Which value of the header is the large one.
enum class Big { kOriginatorCertificate, kOriginatorKey, kSignerCertificate, kMic, kRecipientKey };

struct BigValueCase {
  const char* name;
  Big which;
  int mode;
  size_t bytes;
};

class LargeValue : public ::testing::TestWithParam<BigValueCase> {};

TEST_P(LargeValue, IsReadWholeAndCorrect) {
  const BigValueCase& c = GetParam();
  const std::string value = PatternBytes(c.bytes, 17);
  test::HeaderFields fields;
  fields.mode = c.mode;
  fields.recipients = {{"MAsxCTAHBgNVBAMTAA==,36626", Base64Of(PatternBytes(128, 9))}};
  switch (c.which) {
    case Big::kOriginatorCertificate:
      fields.originatorCertificate = Base64Of(value);
      break;
    case Big::kOriginatorKey:
      fields.originatorKey = Base64Of(value);
      break;
    case Big::kSignerCertificate:
      fields.signerCertificate = Base64Of(value);
      break;
    case Big::kMic:
      fields.mic = Base64Of(value);
      break;
    case Big::kRecipientKey:
      fields.recipients[0].second = Base64Of(value);
      break;
  }
  Parsed p(fields.Text() + kBody);
  ASSERT_EQ(p.result, TRUE) << std::hex << p.error;
  EXPECT_EQ(p.rest, kBody);
  const FileHeader& h = p.header;
  switch (c.which) {
    case Big::kOriginatorCertificate:
      EXPECT_TRUE(BytesOf(h.originatorCertificate) == value);
      break;
    case Big::kOriginatorKey:
      // Wrapped keys are kept least significant byte first.
      EXPECT_TRUE(BytesOf(h.originatorKey) == test::Reversed(value));
      break;
    case Big::kSignerCertificate:
      EXPECT_TRUE(BytesOf(h.signerCertificate) == value);
      break;
    case Big::kMic:
      ASSERT_NE(h.mic, nullptr);
      EXPECT_TRUE(test::Joined(h.mic->Text()) == fields.mic);
      break;
    case Big::kRecipientKey: {
      ASSERT_NE(h.recipients.First(), h.recipients.Head());
      EXPECT_TRUE(test::Joined(h.recipients.First()->value.WrappedKeyText()) == fields.recipients[0].second);
      break;
    }
  }
  // The values beside the large one are untouched by it.
  if (c.mode != 2 && c.which != Big::kOriginatorKey) {
    EXPECT_TRUE(BytesOf(h.originatorKey) == test::Reversed(PatternBytes(256, 2)));
  }
  if (c.mode != 3 && c.which != Big::kSignerCertificate) {
    EXPECT_TRUE(BytesOf(h.signerCertificate) == PatternBytes(310, 3));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Values, LargeValue,
    ::testing::Values(BigValueCase{"OriginatorCertificate", Big::kOriginatorCertificate, 3, 12 * kMiB},
                      BigValueCase{"OriginatorKey", Big::kOriginatorKey, 4, 3 * kMiB},
                      BigValueCase{"SignerCertificateSignedOnly", Big::kSignerCertificate, 2, 6 * kMiB},
                      BigValueCase{"SignerCertificate", Big::kSignerCertificate, 4, 3 * kMiB},
                      BigValueCase{"MicSignedOnly", Big::kMic, 2, 3 * kMiB},
                      BigValueCase{"Mic", Big::kMic, 4, 3 * kMiB},
                      BigValueCase{"RecipientKey", Big::kRecipientKey, 3, 3 * kMiB}),
    [](const ::testing::TestParamInfo<BigValueCase>& info) { return std::string(info.param.name); });

// A header of mode 3 whose lines, header end line included, take exactly total bytes: the
// originator certificate's value fills it, and spaces in the Content-Domain line make up the rest.
std::string HeaderOfSize(size_t total) {
  test::HeaderFields fields;
  fields.originatorCertificate.clear();
  const size_t fixed = fields.Text().size();
  constexpr size_t kLine = 67;  // a value line: one space, 64 characters, CR LF
  const size_t lines = (total - fixed - 200) / kLine;
  fields.originatorCertificate = std::string(lines * 64, 'Q');
  std::string text = fields.Text();
  const std::string spaces(total - text.size(), ' ');
  text = test::Replaced(text, "Content-Domain: RFC822", "Content-Domain: " + spaces + "RFC822");
  return text;
}

TEST(HeaderLimit, AHeaderOfTheLimitIsRead) {
  const std::string header = HeaderOfSize(kMaxHeaderBytes);
  ASSERT_EQ(header.size(), kMaxHeaderBytes);
  Parsed p(header + kBody);
  ASSERT_EQ(p.result, TRUE) << std::hex << p.error;
  EXPECT_EQ(p.rest, kBody);
  EXPECT_EQ(test::BytesOf(p.header.originatorKey), test::Reversed(PatternBytes(256, 2)));
}

TEST(HeaderLimit, AHeaderOverTheLimitIsRefusedWithItsCode) {
  for (const size_t over : {size_t{1}, 8 * kMiB}) {
    Parsed p(HeaderOfSize(kMaxHeaderBytes + over) + kBody);
    EXPECT_EQ(p.result, FALSE) << over;
    EXPECT_EQ(p.error, KVARCHIVE_E_HEADER_TOO_LARGE) << over;
    EXPECT_TRUE(p.log.Logged(kMsgHeaderTooLarge)) << over;
  }
}

TEST(HeaderLimit, LinesOfNoTextStillCount) {
  // Lines that hold a zero byte read as empty text but take the file's bytes all the same.
  std::string junk;
  const std::string line = std::string("\0", 1) + std::string(1000, 'x') + "\r\n";
  while (junk.size() <= kMaxHeaderBytes) junk += line;
  test::HeaderFields fields;
  Parsed p(test::Replaced(fields.Text(), "Key-Info: RSA,", junk + "Key-Info: RSA,") + kBody);
  EXPECT_EQ(p.result, FALSE);
  EXPECT_EQ(p.error, KVARCHIVE_E_HEADER_TOO_LARGE);
}

TEST(HeaderLimit, EachHeaderHasTheWholeLimit) {
  // Two headers one after the other, each near the limit: the second does not inherit the first's count.
  const std::string header = HeaderOfSize(kMaxHeaderBytes - 1000);
  test::OpenBytes bytes(header + header);
  for (int i = 0; i < 2; ++i) {
    FileHeader h;
    SetLastError(0);
    EXPECT_EQ(ParseFileHeader(h, bytes.file), TRUE) << i << std::hex << " " << GetLastError();
  }
}

}  // namespace
}  // namespace kv
