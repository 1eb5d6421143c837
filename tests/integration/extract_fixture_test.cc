// The hand-made archive of tests/fixtures/engine (laid out field by field by make_fixture.py)
// counts, extracts and verifies as its fields say.
#include "extract_test_support.h"

namespace kvtest {
namespace {

const std::string kFixtures = std::string(KV_FIXTURES_DIR) + "/engine";

// The contents make_fixture.py wrote.
std::string Readme() {
  std::string text;
  char line[64];
  for (int i = 1; i <= 40; ++i) {
    // Each line is 32 bytes with its CR LF, so the text is 1280 bytes; the two-digit number keeps
    // the lengths equal.
    std::snprintf(line, sizeof line, "Korvald fixture readme line %02d\r\n", i);
    text += line;
  }
  return text;
}
std::string Data() {
  std::string bytes;
  // The values run from 0 to 250 and start again: 3000 is 11 rounds of 251 plus 239, so the last
  // byte is 238. Zero bytes occur inside, so the content must be compared by length and not as a C
  // string.
  for (int i = 0; i < 3000; ++i) bytes += static_cast<char>(i % 251);
  return bytes;
}
std::string Report() {
  std::string text;
  // These lines end in LF alone, unlike the readme's, so a line-end conversion in either direction
  // would show.
  for (int i = 1; i <= 200; ++i) text += "report line " + std::to_string(i) + "\n";
  return text;
}

TEST(ExtractFixtureTest, HandMadeArchiveReadsAsItsFieldsSay) {
  PCCERT_CONTEXT recipient = nullptr;
  // The import comes before MyStore is opened below, because the store is read at opening and the
  // two encrypted files need this key.
  ASSERT_TRUE(KvStoreImportPem((kFixtures + "/recipient_cert.pem").c_str(), (kFixtures + "/recipient_key.pem").c_str(),
                               nullptr, AT_KEYEXCHANGE, nullptr, &recipient))
      << std::hex << GetLastError();
  const std::string archive = kFixtures + "/fixture.kva";
  HANDLE engine = KVArchiveCreate();
  DWORD count = 0;
  // Counting works without decrypt parameters, so no store is needed yet.
  ASSERT_TRUE(
      KVArchiveDecryptAndVerify(engine, archive.c_str(), nullptr, nullptr, nullptr, nullptr, &count, nullptr, nullptr));
  EXPECT_EQ(count, 3u);

  const std::string out = WorkFolder("fixture");
  MyStore my;
  // The same engine is passed in because the timestamp token is asked of it after the extraction.
  const Extraction x = Extract(archive, out, {my.get()}, 3, engine);
  ASSERT_TRUE(x.ok) << std::hex << x.error;

  const FileResult& readme = x.records[0];
  EXPECT_STREQ(readme.name, "notes/readme.txt");
  EXPECT_EQ(ReadFile(out + "/notes/readme.txt"), Readme());
  EXPECT_EQ(readme.verifyStatus, 0u);
  // A signed-only file has no decryption to report: its status stays not processed and its cipher
  // stays 255.
  EXPECT_EQ(readme.decryptStatus, KVARCHIVE_S_NOT_PROCESSED);
  EXPECT_EQ(readme.signatureAlgId, static_cast<ALG_ID>(CALG_RSA_SIGN));
  EXPECT_EQ(readme.hashAlgId, static_cast<ALG_ID>(CALG_SHA1));
  EXPECT_EQ(readme.cipherAlgId, 255u);
  EXPECT_EQ(FileTimeOf(readme), FileTimeOf(1234567890));
  EXPECT_EQ(ModifiedTime(out + "/notes/readme.txt"), 1234567890);
  // The extracted readme is read-only while data.bin stays writable, so the permission follows the
  // individual file.
  EXPECT_FALSE(OwnerWritable(out + "/notes/readme.txt"));

  const FileResult& data = x.records[1];
  EXPECT_STREQ(data.name, "data.bin");
  EXPECT_EQ(ReadFile(out + "/data.bin"), Data());
  EXPECT_EQ(data.decryptStatus, 0u);
  EXPECT_EQ(data.verifyStatus, KVARCHIVE_S_NOT_PROCESSED);
  EXPECT_EQ(data.cipherAlgId, static_cast<ALG_ID>(CALG_AES_128));
  EXPECT_EQ(data.keyBits, 128u);
  EXPECT_EQ(ModifiedTime(out + "/data.bin"), 1300000000);
  EXPECT_TRUE(OwnerWritable(out + "/data.bin"));

  const FileResult& report = x.records[2];
  EXPECT_STREQ(report.name, "report.txt");
  EXPECT_EQ(ReadFile(out + "/report.txt"), Report());
  EXPECT_EQ(report.decryptStatus, 0u);
  EXPECT_EQ(report.verifyStatus, 0u);
  EXPECT_EQ(report.cipherAlgId, static_cast<ALG_ID>(CALG_3DES));
  // The 3DES file reports 0 key bits, where the AES file above reports 128.
  EXPECT_EQ(report.keyBits, 0u);
  EXPECT_EQ(FileTimeOf(report), FileTimeOf(1100000000));

  // The outputs are filled by the first extracted file that has an originator to give: the
  // signed-only first file gives none, the second its originator, the recipient's own certificate.
  EXPECT_EQ(x.originatorDer, DerOf(recipient));
  EXPECT_EQ(x.signerDer, "");

  BYTE token[64];
  // Goes in as the room in token and comes back as the token's length, 18 here, which bounds the
  // string built from it.
  DWORD size = sizeof token;
  ASSERT_TRUE(KVArchiveGetASN1EncodedTimestampToken(engine, token, &size));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(token), size), "fixture-token-0001");
  EXPECT_TRUE(KVArchiveRelease(engine));
  CertFreeCertificateContext(recipient);
}

// Registered while globals are initialised, before the tests run; the framework takes ownership of
// the environment and deletes it.
[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new EncodeEnvironment);

}  // namespace
}  // namespace kvtest
