// The readers the parser and the synchronous reads share: the section header line, the information
// record and the lenient header parser with its acceptance rules.
#include <gtest/gtest.h>

#include "decode/stream/archive_decoder.h"
#include "decode/stream/file_decoder.h"
#include "decode/stream/file_decoder_header.h"
#include "decode_test_support.h"
#include "kvarchiv/kvarchiv_codes.h"
#include "kvlog64_capture.h"
#include "parser_test_archive.h"

namespace kv::test {
namespace {

class ParserReaders : public ::testing::Test {
 protected:
  FileDecoder* Add(uint32_t mode) {
    auto* file = new FileDecoder("a.txt", mode, 5, decoder_.Files().Count(), &decoder_);
    decoder_.Files().Add(file);
    return file;
  }
  int Header(const std::string& text, FileDecoder* file) {
    return ParseHeader(reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size()), *file);
  }
  std::string CertificateValue() { return Base64Of(CertificateDer(signer_)); }

  ArchiveDecoder decoder_{"unused.kva", 0};
  Signer signer_;
};

TEST_F(ParserReaders, SectionLineVersionsAndSums) {
  FileDecoder* file = Add(KVARCHIVE_MODE_ENCRYPTED);
  KVLogCapture log;
  struct Case {
    std::string line;
    int ok;
    unsigned message;  // 0: none
  };
  const std::string good = SectionLine("ac", 300, 100, 5000, 0xBEEF);
  const Case cases[] = {
      {good, 1, 0},
      {SectionLine("AC", 300, 100, 5000, 0xBEEF), 1, 0},  // the version's case does not matter
      {SectionLine("ad", 300, 100, 5000), 0, 5},
      {SectionLine("ac", ~0u, 420 + 5000, 300, 100, 5000, 0, 0), 0, 6},  // F1 is not the complement
      {good.substr(0, 49), 0, 0},                                        // shorter than 50
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    log.Clear();
    file->expectedChecksum = 7;
    EXPECT_EQ(decoder_.ParseFileLine(c.line.c_str(), static_cast<uint32_t>(c.line.size()), 0), c.ok);
    if (c.ok) {
      EXPECT_EQ(file->headerLength, 300u);
      EXPECT_EQ(file->BodyLength(), 5000u);
      // F7 is kept for the comparison after decoding.
      EXPECT_EQ(file->expectedChecksum, 0xBEEFu);
    } else {
      EXPECT_EQ(decoder_.LastError(), KVARCHIVE_E_BAD_SECTION_HEADER);
    }
    if (c.message != 0) {
      EXPECT_TRUE(log.Logged(c.message, 1));
    }
  }
  // A version "aa" line carries no F7: nothing is compared.
  const std::string old = SectionLine("aa", 300, 100, 5000);
  EXPECT_EQ(decoder_.ParseFileLine(old.c_str(), static_cast<uint32_t>(old.size()), 0), 1);
  EXPECT_EQ(file->expectedChecksum, 0u);
}

TEST_F(ParserReaders, InformationRecordFlags) {
  FileDecoder* file = Add(KVARCHIVE_MODE_ENCRYPTED);
  BinaryData plain(InfoText(0, 2).c_str());
  EXPECT_EQ(decoder_.ParseFileInfo(plain, 0), 0u);
  EXPECT_EQ(file->base64 | file->compressed | file->timestamp, 0);
  BinaryData flagged(InfoText(0xC0, 2, {{"1.2.3.4.9999", "token"}}).c_str());
  EXPECT_EQ(decoder_.ParseFileInfo(flagged, 0), 0u);
  EXPECT_EQ(file->base64, 1);
  EXPECT_EQ(file->compressed, 1);
  EXPECT_EQ(file->timestamp, 1);

  KVLogCapture log;
  BinaryData broken("MAMCAQA=");  // a SEQUENCE that is not an information record
  EXPECT_EQ(decoder_.ParseFileInfo(broken, 0), KVARCHIVE_E_ASN1);
  EXPECT_TRUE(log.Logged(47, 1));
  EXPECT_EQ(decoder_.ParseFileInfo(plain, 3), KVARCHIVE_E_ASN1);  // no file there
}

TEST_F(ParserReaders, SignedHeaderFields) {
  FileDecoder* file = Add(KVARCHIVE_MODE_SIGNED);
  HeaderFields fields;
  fields.mode = 2;
  fields.signerCertificate = CertificateValue();
  fields.compressed = true;
  const std::string header = std::string(kHeaderStartMarker) + fields.Text();
  ASSERT_EQ(Header(header, file), 1);
  EXPECT_EQ(file->fileTime, 1700000000);
  EXPECT_EQ(file->permissionBits, 0x81B6);
  EXPECT_EQ(file->fileAttributes, 0x20u);
  EXPECT_EQ(file->micAlgorithm, static_cast<ALG_ID>(CALG_SHA1));
  EXPECT_EQ(BytesOf(file->mic), PatternBytes(264, 4));
  ASSERT_NE(file->signerCertificate, nullptr);
  EXPECT_EQ(file->compressed, 1);

  // Without the optional rows and MIC-Info the header still parses; nothing of the rows is set.
  FileDecoder* bare = Add(KVARCHIVE_MODE_SIGNED);
  fields.numbers = "";
  fields.mic = "";
  fields.compressed = false;
  ASSERT_EQ(Header(fields.Text(), bare), 1);
  EXPECT_EQ(bare->fileTime, 0);
  EXPECT_EQ(bare->mic.Length(), 0u);
  EXPECT_EQ(bare->compressed, 0);
}

TEST_F(ParserReaders, EncryptedHeaderFields) {
  FileDecoder* file = Add(KVARCHIVE_MODE_SIGNED_AND_ENCRYPTED);
  HeaderFields fields;
  fields.mode = 4;
  fields.originatorCertificate = CertificateValue();
  fields.signerCertificate = CertificateValue();
  fields.recipients = {{"aXNzdWVy,42", Base64Of(PatternBytes(128, 8))},
                       {"aXNzdWVy,43", Base64Of(PatternBytes(128, 9))}};
  ASSERT_EQ(Header(fields.Text(), file), 1);
  EXPECT_EQ(file->cipherAlgorithm, static_cast<ALG_ID>(CALG_AES_256));
  EXPECT_EQ(file->keyLength, 256u);
  EXPECT_EQ(file->iv.Length(), 16u);
  ASSERT_NE(file->originatorCertificate, nullptr);
  ASSERT_NE(file->signerCertificate, nullptr);
  // Wrapped keys are held least significant byte first.
  EXPECT_EQ(BytesOf(file->originatorKey), Reversed(PatternBytes(256, 2)));
  ASSERT_EQ(file->Recipients()->Count(), 2u);
  EXPECT_EQ(BytesOf(file->Recipients()->GetAt(1)->wrappedKey), Reversed(PatternBytes(128, 9)));
  EXPECT_EQ(BytesOf(file->Recipients()->GetAt(0)->issuer), "issuer");
  // Parsing again (the first file's header is read before decoding and again by the parser)
  // replaces the values instead of adding to them.
  ASSERT_EQ(Header(fields.Text(), file), 1);
  EXPECT_EQ(file->Recipients()->Count(), 2u);
}

// What makes a header invalid: a missing or different required line, a value that cannot be used.
TEST_F(ParserReaders, RefusedHeaders) {
  HeaderFields base;
  base.mode = 4;
  base.originatorCertificate = CertificateValue();
  base.signerCertificate = CertificateValue();
  struct Case {
    const char* label;
    uint32_t mode;
    std::string text;
  };
  const std::string good = base.Text();
  const Case cases[] = {
      {"SignedOnlyProcTypeForAnEncryptedFile", KVARCHIVE_MODE_SIGNED_AND_ENCRYPTED,
       Replaced(good, "4,ENCRYPTED", "4,MIC-ONLY")},
      {"EncryptedProcTypeForASignedFile", KVARCHIVE_MODE_SIGNED, good},
      {"NoContentDomain", KVARCHIVE_MODE_SIGNED_AND_ENCRYPTED, Replaced(good, "Content-Domain: RFC822\r\n", "")},
      {"OtherVersion", KVARCHIVE_MODE_SIGNED_AND_ENCRYPTED, Replaced(good, "Version: 2.0", "Version: 3.1")},
      {"UnknownCipher", KVARCHIVE_MODE_SIGNED_AND_ENCRYPTED, Replaced(good, "AES-CBC", "XYZ-CBC")},
      {"CertificateThatIsNone", KVARCHIVE_MODE_SIGNED_AND_ENCRYPTED,
       Replaced(good, base.originatorCertificate.substr(0, 40), "AAAA")},
      {"KeyInfoNotRsa", KVARCHIVE_MODE_SIGNED_AND_ENCRYPTED, Replaced(good, "Key-Info: RSA,", "Key-Info: DSA,")},
      {"MicNotRsa", KVARCHIVE_MODE_SIGNED_AND_ENCRYPTED, Replaced(good, "SHA1, RSA,", "SHA1, DSA,")},
      {"MicHashUnknown", KVARCHIVE_MODE_SIGNED_AND_ENCRYPTED, Replaced(good, "SHA1, RSA,", "MD4, RSA,")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(Header(c.text, Add(c.mode)), 0);
  }
  EXPECT_EQ(Header(good, Add(KVARCHIVE_MODE_SIGNED_AND_ENCRYPTED)), 1);
}

}  // namespace
}  // namespace kv::test
