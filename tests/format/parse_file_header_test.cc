/*
 * Feeds ParseFileHeader with header texts built in memory and checks what it reads, where it stops
 * and how it fails. The usual path is to fill a test::HeaderFields, turn it into text, append a
 * body and hand the whole to test::ParsedHeader, which keeps the result, the error code, the
 * unread rest, the log and the parsed FileHeader. The mode number picks the kind of header: 2 is
 * signed only, 3 is encrypted and 4 is both. The failure rows instead damage or cut a good header
 * and expect one error code with one logged message.
 */
#include "format/parse_file_header.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "base/win.h"
#include "header_text.h"
#include "kvarchiv/kvarchiv_codes.h"
#include "kvlog64_capture.h"

namespace kv {
namespace {

// Numbers of the log messages that the failure rows expect. Several failures share an error code,
// so the number is what tells them apart: an early end of the archive can be 8, 14 or 15, all with
// KVARCHIVE_E_UNEXPECTED_EOF.
constexpr unsigned kMsgEndInHeader = 8;
constexpr unsigned kMsgContentDomain = 9;
constexpr unsigned kMsgDekInfoPattern = 10;
constexpr unsigned kMsgMicNames = 11;
constexpr unsigned kMsgFileVersion = 12;
constexpr unsigned kMsgEndAfterMic = 14;
constexpr unsigned kMsgEndBeforeMic = 15;
constexpr unsigned kMsgNoOriginatorLine = 16;
constexpr unsigned kMsgProcType = 18;
constexpr unsigned kMsgUnknownCipher = 20;
constexpr unsigned kMsgNoOriginatorCertificate = 39;
constexpr unsigned kMsgNoSignerCertificate = 40;
constexpr unsigned kMsgIvLength = 45;

// What follows a header block in the tests: the parser must leave the file at its first byte.
const std::string kBody = "BODY\r\n[KORVALD FILE END]\r\n";

using Parsed = test::ParsedHeader;

using test::BytesOf;

// A null string becomes an empty one, because building a std::string from a null pointer is
// undefined. A comparison through this helper therefore can't tell an unset field from an empty
// one; where that matters the tests call Get() themselves.
std::string Text(const LocalString& s) { return s.Get() == nullptr ? std::string() : s.Get(); }

// Copies the recipients in list order. The list is circular with Head() as its sentinel, so the
// walk ends on coming back to Head(), and an empty list gives no entries. The texts keep the line
// breaks they had in the header, so callers compare them with test::ValueLines or pass them
// through test::Joined first.
std::vector<std::pair<std::string, std::string>> RecipientsOf(const FileHeader& h) {
  std::vector<std::pair<std::string, std::string>> entries;
  for (auto* node = h.recipients.First(); node != h.recipients.Head(); node = node->next) {
    entries.emplace_back(node->value.IdentifierText(), node->value.WrappedKeyText());
  }
  return entries;
}

// Runs each mode with and without compression, six headers in all. The fields that a mode does not
// carry are checked too: they must stay null or zero.
TEST(ParseFileHeader, ReadsTheHeaderOfEachMode) {
  for (int mode : {2, 3, 4}) {
    for (bool compressed : {false, true}) {
      test::HeaderFields fields;
      fields.mode = mode;
      fields.compressed = compressed;
      // Set for mode 2 as well, where the parsed header must still report no recipients.
      fields.recipients = {{"MAsxCTAHBgNVBAMTAA==,36626", test::Base64Of(test::PatternBytes(128, 9))}};
      Parsed p(fields.Text() + kBody);
      // Names the combination in a failure message, since one test body covers them all.
      const std::string label = "mode " + std::to_string(mode) + (compressed ? " compressed" : "");
      ASSERT_EQ(p.result, TRUE) << label;
      EXPECT_EQ(p.rest, kBody) << label;
      const FileHeader& h = p.header;
      // The checks below read through section, so a null pointer has to stop the test here.
      ASSERT_NE(h.section, nullptr);
      EXPECT_EQ(h.section->kind, mode == 2   ? kSectionSignedOnly
                                 : mode == 3 ? kSectionEncrypted
                                             : kSectionEncryptedSigned)
          << label;
      EXPECT_EQ(h.section->compressed, compressed ? 1 : 0) << label;
      EXPECT_EQ(h.procTypeNumber, 4);
      EXPECT_EQ(Text(h.procType), mode == 2 ? "MIC-ONLY" : "ENCRYPTED");
      EXPECT_EQ(Text(h.contentDomain), "RFC822");
      EXPECT_EQ(Text(h.fileVersion), "2.0");
      EXPECT_EQ(h.modifiedTime, 1700000000u);
      // 0x81B6 is 33206, more than a signed 16-bit number can hold, so this also shows that the
      // value is kept unsigned.
      EXPECT_EQ(h.permissions, 0x81B6);
      EXPECT_EQ(h.attributes, 0x20u);
      if (mode != 2) {
        EXPECT_EQ(BytesOf(h.originatorCertificate), test::PatternBytes(300, 1)) << label;
        // The certificate bytes compare in the order they were encoded, but the wrapped key is
        // stored the other way round from its Base64 text.
        EXPECT_EQ(BytesOf(h.originatorKey), test::Reversed(test::PatternBytes(256, 2))) << label;
        EXPECT_EQ(Text(h.cipherName), "AES-CBC");
        EXPECT_EQ(h.cipherAlgId, CALG_AES_256);
        EXPECT_EQ(h.keyBits, 256u);
        // The length is given because the first byte is zero: without it the string would end
        // there and be empty.
        EXPECT_EQ(BytesOf(h.iv), std::string("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C\x0D\x0E\x0F", 16));
        EXPECT_EQ(h.hasRecipients, 1);
        ASSERT_EQ(RecipientsOf(h).size(), 1u) << label;
        EXPECT_EQ(test::Joined(RecipientsOf(h)[0].first.c_str()), "MAsxCTAHBgNVBAMTAA==,36626");
      } else {
        // Checked for null and not through the Text helper, which would also accept a string that
        // was set but empty.
        EXPECT_EQ(h.originatorCertificate.Text(), nullptr);
        EXPECT_EQ(h.cipherName.Get(), nullptr);
        EXPECT_EQ(h.hasRecipients, 0);
      }
      if (mode != 3) {
        EXPECT_EQ(BytesOf(h.signerCertificate), test::PatternBytes(310, 3)) << label;
        // Must hold before the lines below use h.mic.
        ASSERT_TRUE(h.HasMic()) << label;
        EXPECT_EQ(Text(h.mic->hashName), "SHA1");
        EXPECT_EQ(Text(h.mic->signatureName), "RSA");
        EXPECT_EQ(test::Joined(h.mic->Text()), fields.mic) << label;
      } else {
        EXPECT_EQ(h.mic, nullptr);
        EXPECT_EQ(h.signerCertificate.Text(), nullptr);
      }
    }
  }
}

// Any of the three numeric rows may be left out, and its field then reads as 0 while the others
// keep their values. The number of spaces after the colon does not matter.
TEST(ParseFileHeader, TheNumericRowsAreOptional) {
  const struct {
    int mode;
    std::string rows;
    uint32_t time;
    uint16_t permissions;
    uint32_t attributes;
  } cases[] = {
      {3, "TimeDate-Info:   12345\r\nPermission-Info:   384\r\nFileAttributes-Info:   128\r\n", 12345, 384, 128},
      {3, "TimeDate-Info: 12345\r\nPermission-Info: 384\r\nFileAttributes-Info: 128\r\n", 12345, 384, 128},
      {3, "", 0, 0, 0},
      {2, "", 0, 0, 0},
      {4, "Permission-Info:   256\r\n", 0, 256, 0},
      {2, "TimeDate-Info:   7\r\nFileAttributes-Info:   1\r\n", 7, 0, 1},
      // The writer's signed 32-bit time: a time before 1970 comes back as its 32 bits.
      {3, "TimeDate-Info:   -5\r\n", 0xFFFFFFFBu, 0, 0},
  };
  for (const auto& c : cases) {
    test::HeaderFields fields;
    fields.mode = c.mode;
    // Replaces the whole block of numeric rows, so an empty string leaves out all three.
    fields.numbers = c.rows;
    Parsed p(fields.Text() + kBody);
    ASSERT_EQ(p.result, TRUE) << c.rows;
    // For the row with -5 the expected value is 4294967296 - 5 = 4294967291, which is 0xFFFFFFFB.
    EXPECT_EQ(p.header.modifiedTime, c.time) << c.rows;
    EXPECT_EQ(p.header.permissions, c.permissions) << c.rows;
    EXPECT_EQ(p.header.attributes, c.attributes) << c.rows;
    EXPECT_EQ(p.rest, kBody) << c.rows;
  }
}

// Swaps in one DEK-Info row at a time and checks the name, algorithm, key size and IV taken from
// it. An IV with an odd number of digits or a pair that is not hexadecimal comes out empty and the
// header still parses, while an IV that decodes to the wrong length is refused.
TEST(ParseFileHeader, DekInfoOfEveryFamily) {
  // 32 hexadecimal digits, two for each of the 16 bytes in ivBytes. Dropping the first digit
  // leaves 31, which is the odd-length row.
  const std::string iv16 = "000102030405060708090A0B0C0D0E0F";
  const std::string ivBytes(std::string("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C\x0D\x0E\x0F", 16));
  const struct {
    std::string dek;
    DWORD error;  // 0: parsed
    // 0 means that no message is looked for.
    unsigned message;
    std::string name;
    ALG_ID algId;
    // Taken from the row, or from the encoded parameters for RC2. The DES rows state no size and
    // expect 0.
    uint32_t keyBits;
    std::string iv;
  } cases[] = {
      {"AES-CBC," + iv16 + ",256,128", 0, 0, "AES-CBC", CALG_AES_256, 256, ivBytes},
      {"AES-CBC," + iv16 + ",128,128", 0, 0, "AES-CBC", CALG_AES_128, 128, ivBytes},
      {"AES-CBC," + iv16 + ",192,128", 0, 0, "AES-CBC", CALG_AES_192, 192, ivBytes},
      {"AES-CBC," + iv16 + ",512,128", 0, 0, "AES-CBC", CALG_AES, 512, ivBytes},
      {"AES-CBC,0A0B,128,128", KVARCHIVE_E_BAD_CIPHER_PARAMS, kMsgIvLength, "AES-CBC", CALG_AES_128, 128, "\x0A\x0B"},
      {"AES-CBC," + iv16.substr(1) + ",128,128", 0, 0, "AES-CBC", CALG_AES_128, 128, ""},  // odd length
      {"DES-CBC,0001020304050607", 0, 0, "DES-CBC", CALG_DES, 0, ivBytes.substr(0, 8)},
      {"DES-EDE3-CBC,0001020304050607", 0, 0, "DES-EDE3-CBC", CALG_3DES, 0, ivBytes.substr(0, 8)},
      {"DES-CBC,00010203040506G7", 0, 0, "DES-CBC", CALG_DES, 0, ""},  // a pair that is not hexadecimal
      {"CAST5-CBC,0001020304050607,128", 0, 0, "CAST5-CBC", CALG_CAST5, 128, ivBytes.substr(0, 8)},
      {"CAST3-CBC,0001020304050607,64", 0, 0, "CAST3-CBC", CALG_CAST3, 64, ivBytes.substr(0, 8)},
      {"IDEA-CBC,0001020304050607,128", 0, 0, "IDEA-CBC", CALG_IDEA, 128, ivBytes.substr(0, 8)},
      // A name of a known family that names no cipher of it: nothing but the name is taken.
      {"CAST9-CBC,0001020304050607,128", 0, 0, "CAST9-CBC", 0, 0, ""},
      // RC2 parameters of effective lengths 128 (version 58) and 40 (version 160).
      {"RC2-CBC,MA0CAToECAECAwQFBgcI", 0, 0, "RC2-CBC", CALG_RC2, 128, "\x01\x02\x03\x04\x05\x06\x07\x08"},
      {"RC2-CBC,MA4CAgCgBAgBAgMEBQYHCA==", 0, 0, "RC2-CBC", CALG_RC2, 40, "\x01\x02\x03\x04\x05\x06\x07\x08"},
      // The bare OCTET STRING form is refused, without a message of its own.
      {"RC2-CBC,BAgBAgMEBQYHCA==", KVARCHIVE_E_BAD_CIPHER_PARAMS, 0, "RC2-CBC", CALG_RC2, 0, ""},
  };
  for (const auto& c : cases) {
    test::HeaderFields fields;
    fields.dek = "DEK-Info: " + c.dek + "\r\n";
    Parsed p(fields.Text() + kBody);
    EXPECT_EQ(p.result, c.error == 0 ? TRUE : FALSE) << c.dek;
    // The error code is compared only after a failure and the rest of the file only after a
    // success, since each has a defined expectation only in that case.
    if (c.error != 0) {
      EXPECT_EQ(p.error, c.error) << c.dek;
    } else {
      EXPECT_EQ(p.rest, kBody) << c.dek;
    }
    if (c.message != 0) {
      EXPECT_EQ(p.log.Count(c.message, KVLOG_ERROR), 1u) << c.dek;
    }
    // These four checks run for refused rows too, because the header keeps what was read before
    // the failure. The AES row with the IV 0A0B fails, yet leaves its name, CALG_AES_128, 128 bits
    // and the two IV bytes behind.
    EXPECT_EQ(Text(p.header.cipherName), c.name) << c.dek;
    EXPECT_EQ(p.header.cipherAlgId, c.algId) << c.dek;
    EXPECT_EQ(p.header.keyBits, c.keyBits) << c.dek;
    EXPECT_EQ(BytesOf(p.header.iv), c.iv) << c.dek;
  }
}

// Every row starts from a good header, except for the empty one, and spoils a single thing, so the
// code and message can be put down to that change.
TEST(ParseFileHeader, FailuresLeaveTheirCodes) {
  test::HeaderFields mode2;
  mode2.mode = 2;
  test::HeaderFields mode3;
  // A recipient is needed so that the text holds a second Key-Info line, which the recipientKey
  // cuts below rely on.
  mode3.recipients = {{"AAAA,1", test::Base64Of(test::PatternBytes(128, 5))}};
  test::HeaderFields mode4;
  mode4.mode = 4;
  test::HeaderFields compressed;
  compressed.compressed = true;
  const std::string encrypted = mode3.Text();
  const std::string signedOnly = mode2.Text();
  const std::string both = mode4.Text();
  // The header cut just before the first text at or after from: the archive ends there.
  auto cutBefore = [](const std::string& text, const std::string& at, size_t from = 0) {
    // If the text is not found, find returns npos and substr keeps the whole header uncut, so a
    // marker has to match what HeaderFields writes.
    return text.substr(0, text.find(at, from));
  };
  // The first Key-Info line belongs to the originator and the second to the recipient. The second
  // search starts one character further on, or it would find the first line again.
  const size_t originatorKey = encrypted.find("Key-Info: RSA,");
  const size_t recipientKey = encrypted.find("Key-Info: RSA,", originatorKey + 1);
  // In mode 4 the signer's certificate stands under the second Originator-Certificate line. One
  // row cuts the text here and puts the bare line back, which gives a field with no value after
  // it.
  const size_t signerLine = both.find("Originator-Certificate:", both.find("Originator-Certificate:") + 1);
  // Taken from the mode 2 fields but also removed from the mode 4 text. That works because both
  // leave signerCertificate at its default.
  const std::string signerLines = test::ValueLines(mode2.signerCertificate);
  // The outcome of a cut depends on the mode: ending just before MIC-Info gives an unexpected end
  // with message 15 in mode 2, but an incomplete header with message 40 in mode 4.
  const struct {
    std::string content;
    DWORD code;
    unsigned message;
  } cases[] = {
      {"", KVARCHIVE_E_UNEXPECTED_EOF, kMsgEndInHeader},
      {"\r\n" + encrypted, KVARCHIVE_E_BAD_FORMAT, kMsgProcType},  // only a lone LF is skipped
      {test::Replaced(encrypted, "Proc-Type: 4,ENCRYPTED\r\n", ""), KVARCHIVE_E_BAD_FORMAT, kMsgProcType},
      {test::Replaced(encrypted, "4,ENCRYPTED", "4,ENCRYPTED,X"), KVARCHIVE_E_BAD_FORMAT, kMsgProcType},
      {test::Replaced(encrypted, "4,ENCRYPTED", "ENCRYPTED"), KVARCHIVE_E_BAD_FORMAT, kMsgProcType},
      {test::Replaced(encrypted, "Content-Domain: RFC822", "Content-Domain:"), KVARCHIVE_E_BAD_FORMAT,
       kMsgContentDomain},
      {test::Replaced(encrypted, "KorvaldFile-Version: 2.0\r\n", ""), KVARCHIVE_E_BAD_FORMAT, kMsgFileVersion},
      {test::Replaced(encrypted, "0A0B0C0D0E0F,", "0a0b0c0d0e0f,"), KVARCHIVE_E_BAD_FORMAT, kMsgDekInfoPattern},
      {test::Replaced(encrypted, ",256,128", ",256"), KVARCHIVE_E_BAD_FORMAT, kMsgDekInfoPattern},
      {test::Replaced(encrypted, test::kAes256Dek, "DEK-Info: BF-CBC,0001020304050607\r\n"), KVARCHIVE_E_BAD_FORMAT,
       kMsgUnknownCipher},
      {test::Replaced(encrypted, "Originator-Certificate:\r\n", ""), KVARCHIVE_E_BAD_FORMAT, kMsgNoOriginatorLine},
      {test::Replaced(signedOnly, "Originator-Certificate:\r\n", ""), KVARCHIVE_E_BAD_FORMAT, kMsgNoOriginatorLine},
      {test::Replaced(encrypted, test::ValueLines(mode3.originatorCertificate), ""), KVARCHIVE_E_INCOMPLETE_HEADER,
       kMsgNoOriginatorCertificate},
      {test::Replaced(both, signerLines, ""), KVARCHIVE_E_INCOMPLETE_HEADER, kMsgNoSignerCertificate},
      {test::Replaced(signedOnly, signerLines, ""), KVARCHIVE_E_INCOMPLETE_HEADER, kMsgNoSignerCertificate},
      {test::Replaced(signedOnly, "MIC-Info: SHA1, RSA,", "MIC-Info: SHA1, XYZ,"), KVARCHIVE_E_BAD_FORMAT,
       kMsgMicNames},
      // The archive ends inside the header.
      {cutBefore(signedOnly, "MIC-Info"), KVARCHIVE_E_UNEXPECTED_EOF, kMsgEndBeforeMic},
      {cutBefore(signedOnly, "\r\n[KORVALD"), KVARCHIVE_E_UNEXPECTED_EOF, kMsgEndAfterMic},
      {cutBefore(both, "MIC-Info"), KVARCHIVE_E_INCOMPLETE_HEADER, kMsgNoSignerCertificate},
      {both.substr(0, signerLine) + "Originator-Certificate:\r\n", KVARCHIVE_E_INCOMPLETE_HEADER,
       kMsgNoSignerCertificate},
      {cutBefore(both, "\r\n[KORVALD"), KVARCHIVE_E_UNEXPECTED_EOF, kMsgEndInHeader},  // inside the MIC
      {cutBefore(encrypted, "Key-Info"), KVARCHIVE_E_UNEXPECTED_EOF, kMsgEndInHeader},
      {cutBefore(encrypted, "Recipient"), KVARCHIVE_E_UNEXPECTED_EOF, kMsgEndInHeader},        // after a whole line
      {encrypted.substr(0, originatorKey + 40), KVARCHIVE_E_UNEXPECTED_EOF, kMsgEndInHeader},  // inside a line
      {encrypted.substr(0, recipientKey), KVARCHIVE_E_UNEXPECTED_EOF, kMsgEndInHeader},
      {encrypted.substr(0, recipientKey + 40), KVARCHIVE_E_UNEXPECTED_EOF, kMsgEndInHeader},
      {cutBefore(compressed.Text(), "[KORVALD"), KVARCHIVE_E_UNEXPECTED_EOF, kMsgEndInHeader},
  };
  for (const auto& c : cases) {
    Parsed p(c.content);
    EXPECT_EQ(p.result, FALSE) << c.content;
    EXPECT_EQ(p.error, c.code) << c.content;
    // Exactly one entry is expected, so a failure that is reported twice under the same number
    // also fails the test.
    EXPECT_EQ(p.log.Count(c.message, KVLOG_ERROR), 1u) << c.content;
  }
}

// The parsed list runs in the reverse of the order in the file, and a recipient without an
// identifier still gets its entry.
TEST(ParseFileHeader, RecipientsComeLastFirst) {
  test::HeaderFields fields;
  fields.recipients = {{"QUFB,1", test::Base64Of(test::PatternBytes(128, 11))},
                       {"", test::Base64Of(test::PatternBytes(128, 12))},  // no identifier lines
                       {"Q0ND,3", test::Base64Of(test::PatternBytes(128, 13))}};
  // The compressed form matters here because it changes what follows the last recipient's key, and
  // so where the text of that key ends.
  for (bool compressed : {false, true}) {
    fields.compressed = compressed;
    Parsed p(fields.Text() + kBody);
    ASSERT_EQ(p.result, TRUE);
    EXPECT_EQ(p.rest, kBody);
    EXPECT_EQ(p.header.section->compressed, compressed ? 1 : 0);
    const auto recipients = RecipientsOf(p.header);
    ASSERT_EQ(recipients.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
      // Maps a list position back to the written one: position 0 is the recipient written last,
      // "Q0ND,3", and position 2 is "QUFB,1".
      const auto& written = fields.recipients[2 - i];
      EXPECT_EQ(recipients[i].first, test::ValueLines(written.first)) << i;
      // The last recipient's key runs to the header's final line end.
      EXPECT_EQ(recipients[i].second, test::ValueLines(written.second) + (i == 0 && !compressed ? "\r\n" : "")) << i;
    }
  }
}

// Long values must come back without being cut or split wrongly at line ends, in every kind of
// field that can span lines.
TEST(ParseFileHeader, ValuesLongerThanAFieldAreKeptWhole) {
  // An 8192-bit RSA key: wrapped keys and signatures of 1024 bytes, 1368 Base64 characters.
  test::HeaderFields fields;
  // Mode 4 is used because it carries the encryption fields and the signature fields in one
  // header.
  fields.mode = 4;
  fields.originatorKey = test::Base64Of(test::PatternBytes(1024, 21));
  fields.signerCertificate = test::Base64Of(test::PatternBytes(2000, 22));
  fields.mic = test::Base64Of(test::PatternBytes(1032, 23));
  // 900 bytes give 1200 Base64 characters. With the comma and the 40 digits of the serial the
  // identifier is 1241 characters long.
  const std::string issuer = test::Base64Of(test::PatternBytes(900, 24));
  // Forty digits are more than a 64-bit integer can hold; the identifier has to pass through as
  // text.
  const std::string serial = "1234567890123456789012345678901234567890";
  fields.recipients = {{issuer + "," + serial, test::Base64Of(test::PatternBytes(1024, 25))}};
  // Values of exactly one full line, and of one character more.
  fields.originatorCertificate = test::Base64Of(test::PatternBytes(48, 26));
  // Guards the boundary case: 48 bytes are 16 groups of three, which give 64 characters and fill
  // one line exactly.
  ASSERT_EQ(fields.originatorCertificate.size(), 64u);
  Parsed p(fields.Text() + kBody);
  ASSERT_EQ(p.result, TRUE);
  EXPECT_EQ(p.rest, kBody);
  const FileHeader& h = p.header;
  EXPECT_EQ(BytesOf(h.originatorCertificate), test::PatternBytes(48, 26));
  EXPECT_EQ(BytesOf(h.originatorKey), test::Reversed(test::PatternBytes(1024, 21)));
  EXPECT_EQ(BytesOf(h.signerCertificate), test::PatternBytes(2000, 22));
  EXPECT_EQ(test::Joined(h.mic->Text()), fields.mic);
  const auto recipients = RecipientsOf(h);
  ASSERT_EQ(recipients.size(), 1u);
  EXPECT_EQ(test::Joined(recipients[0].first.c_str()), issuer + "," + serial);
  EXPECT_EQ(test::Joined(recipients[0].second.c_str()), fields.recipients[0].second);

  test::HeaderFields longer;
  longer.originatorCertificate = test::Base64Of(test::PatternBytes(49, 27));
  // 49 bytes need 17 groups, so 68 characters: 64 on the first line and 4, padding included, on
  // the second.
  ASSERT_EQ(longer.originatorCertificate.size(), 68u);
  Parsed q(longer.Text() + kBody);
  ASSERT_EQ(q.result, TRUE);
  EXPECT_EQ(BytesOf(q.header.originatorCertificate), test::PatternBytes(49, 27));
}

// A signed header without a signature value is accepted as long as the header itself is complete;
// HasMic() is how a caller tells. The signer's certificate is still read.
TEST(ParseFileHeader, SignedHeadersOfEmptyContentHaveNoMic) {
  for (int mode : {2, 4}) {
    for (bool compressed : {false, true}) {
      test::HeaderFields fields;
      fields.mode = mode;
      fields.mic.clear();
      fields.compressed = compressed;
      fields.recipients = {{"QUFB,1", test::Base64Of(test::PatternBytes(128, 31))}};
      const std::string label = "mode " + std::to_string(mode) + (compressed ? " compressed" : "");
      Parsed p(fields.Text() + kBody);
      ASSERT_EQ(p.result, TRUE) << label;
      EXPECT_EQ(p.rest, kBody) << label;
      EXPECT_FALSE(p.header.HasMic()) << label;
      EXPECT_EQ(p.header.section->compressed, compressed ? 1 : 0) << label;
      EXPECT_EQ(BytesOf(p.header.signerCertificate), test::PatternBytes(310, 3)) << label;
      // The recipient is set in both modes, but only the encrypted one carries it.
      EXPECT_EQ(RecipientsOf(p.header).size(), mode == 4 ? 1u : 0u) << label;
    }
  }
}

// Whatever stands last in the header, the file position must end up on the first byte of the body.
TEST(ParseFileHeader, TheFileIsLeftAtTheBodyAfterAnyLastField) {
  // Lone line feeds before Proc-Type are skipped; a Compress-Info of another value, or a field line
  // in a form of its own, ends the last value without being taken for the header end.
  test::HeaderFields fields;
  const std::string written = fields.Text();
  // The 22 taken off the end is the 20 characters of the header end line plus its CR LF, and the
  // other 2 are the CR LF in front of it. The line put in their place then follows the last value
  // directly.
  const std::string cases[] = {
      "\n\n" + written,
      written.substr(0, written.size() - 2 - 22) + "Compress-Info: CM-\r\n[KORVALD HEADER END]\r\n",
      written.substr(0, written.size() - 2 - 22) + "Recipient-ID-Asymmetric: x\r\n[KORVALD HEADER END]\r\n",
  };
  for (const std::string& c : cases) {
    Parsed p(c + kBody);
    ASSERT_EQ(p.result, TRUE) << c;
    EXPECT_EQ(p.rest, kBody) << c;
    // Holds for the Compress-Info row too: the line is there, but its value CM- does not turn
    // compression on.
    EXPECT_EQ(p.header.section->compressed, 0) << c;
  }
}

}  // namespace
}  // namespace kv
