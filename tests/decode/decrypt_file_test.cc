// DecryptFile on single files made here with OpenSSL: the chunking of bodies, the cipher block
// carry, the inflater's end, the digest names of MIC-Info and the failures the decryptor reports.
#include "decode/decrypt_file.h"

#include "engine_test_support.h"
#include "kvarchiv/kvarchiv_codes.h"
#include "kvlog64_capture.h"

namespace kvtest {
namespace {

using kv::DecryptFile;
using kv::FileFailureStage;

struct Keys {
  Identity signer{"df-signer", 1024};
  Identity originator{"df-originator", 1024};
};
Keys& Ids() {
  static Keys ids;
  return ids;
}

constexpr char kFileEnd[] = "\r\n[KORVALD FILE END]\r\n";

// The "MY" store, opened once the identities exist, as the decryption parameters name it.
class Parameters {
 public:
  Parameters() : store_(CertOpenSystemStoreA(0, "MY")) {
    params_ = {sizeof params_, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 1, &store_};
  }
  ~Parameters() { CertCloseStore(store_, 0); }
  const DecryptParameters* get() const { return &params_; }

 private:
  HCERTSTORE store_;
  DecryptParameters params_;
};

struct Outcome {
  DWORD code;
  FileFailureStage stage;
  std::string written;
  std::string rest;  // what follows in the archive
};

Outcome Decrypt(OpenedFile& opened, kv::ContextCache* cache = nullptr) {
  Parameters params;
  FILE* output = std::tmpfile();
  Outcome run;
  run.code = DecryptFile(opened.file(), opened.header(), params.get(), output, cache, &run.stage);
  run.written = Written(output);
  std::fclose(output);
  run.rest = opened.Rest();
  return run;
}

struct Chunking {
  const char* label;
  size_t contentBytes;
  bool compress;
  bool armour;
};

// Bodies read as whole chunks and a remainder: 2048 Base64 characters are two chunks and no
// remainder; 767 bytes give 1024 characters ending in "="; raw bodies cross chunks too.
const Chunking kChunkings[] = {
    {"TwoWholeArmouredChunks", 1536, false, true}, {"OneArmouredChunkEndingInPad", 767, false, true},
    {"ArmouredRemainder", 1537, false, true},      {"RawManyChunks", 5000, false, false},
    {"CompressedArmoured", 9000, true, true},      {"HighlyCompressibleRaw", 1 << 20, true, false},
};

class DecryptFileChunkingTest : public ::testing::TestWithParam<Chunking> {};

TEST_P(DecryptFileChunkingTest, SignedOnlyRestoresAndVerifies) {
  const Chunking& c = GetParam();
  const std::string content = c.label == std::string("HighlyCompressibleRaw") ? std::string(c.contentBytes, 'z')
                                                                               : Content(c.contentBytes, 3);
  OpenedFile opened(SignedOnly(Ids().signer, content, c.compress, c.armour));
  const Outcome run = Decrypt(opened);
  EXPECT_EQ(run.code, 0u) << std::hex << run.code;
  EXPECT_EQ(run.written, content);
  // Exactly the body was read: the section's end follows.
  EXPECT_EQ(run.rest, kFileEnd);
}

TEST_P(DecryptFileChunkingTest, EncryptedRestores) {
  const Chunking& c = GetParam();
  const std::string content = Content(c.contentBytes, 4);
  OpenedFile opened(Encrypted(Ids().originator, content, c.compress, c.armour));
  const Outcome run = Decrypt(opened);
  EXPECT_EQ(run.code, 0u) << std::hex << run.code;
  EXPECT_EQ(run.written, content);
  EXPECT_EQ(run.rest, kFileEnd);
}

INSTANTIATE_TEST_SUITE_P(Bodies, DecryptFileChunkingTest, ::testing::ValuesIn(kChunkings),
                         [](const ::testing::TestParamInfo<Chunking>& info) { return info.param.label; });

// A body of 2049 characters is two whole chunks and a remainder of one character, which holds no
// byte: everything is read, and the file goes on after it.
TEST(DecryptFileTest, RemainderOfOneCharacterIsReadToo) {
  ProtectedFile f = SignedOnly(Ids().signer, Content(1536, 5), false, true);
  f.body += "A";
  OpenedFile opened(f);
  EXPECT_EQ(opened.header().section->bodyLength, 2049u);
  const Outcome run = Decrypt(opened);
  EXPECT_EQ(run.code, 0u) << std::hex << run.code;
  EXPECT_EQ(run.written, Content(1536, 5));
  EXPECT_EQ(run.rest, kFileEnd);
}

// A compressed content whose zlib stream fills whole chunks exactly: the last chunk is the cipher's
// padding block alone and decrypts to nothing, which must still end the inflater.
TEST(DecryptFileTest, LastChunkOfPaddingOnlyEndsTheInflater) {
  for (const bool armour : {false, true}) {
    SCOPED_TRACE(armour);
    // Stored zlib blocks of incompressible bytes: 11 bytes of framing around the content.
    const size_t zlibLength = armour ? 768 : 1024;
    std::string content;
    for (size_t n = zlibLength - 20; n <= zlibLength; ++n) {
      content = RandomBytes(n);
      if (Compress(content).size() == zlibLength) break;
    }
    ASSERT_EQ(Compress(content).size(), zlibLength);
    OpenedFile opened(Encrypted(Ids().originator, content, true, armour));
    const Outcome run = Decrypt(opened);
    EXPECT_EQ(run.code, 0u) << std::hex << run.code;
    EXPECT_EQ(run.written, content);
  }
}

// A body that is not a whole number of cipher blocks fails to decrypt: bytes after the last whole
// block are not dropped unseen.
TEST(DecryptFileTest, BodyOfPartialBlockFailsToDecrypt) {
  ProtectedFile f = Encrypted(Ids().originator, Content(3000, 6), false, false);
  f.body += "xyz";
  OpenedFile opened(f);
  KVLogCapture log;
  const Outcome run = Decrypt(opened);
  EXPECT_EQ(run.code, static_cast<DWORD>(NTE_BAD_DATA));
  EXPECT_EQ(run.stage, FileFailureStage::kDecryption);
  EXPECT_TRUE(log.Logged(83, KVLOG_ERROR));
}

// The MIC's digest comes from MIC-Info: MD5 and MD2 verify; "SHA", which the header accepts, names
// no digest the decryptor computes.
TEST(DecryptFileTest, DigestNamedByMicInfo) {
  const std::string content = Content(2000, 7);
  {
    OpenedFile opened(SignedOnly(Ids().signer, content, false, false, "MD5", EVP_md5()));
    EXPECT_EQ(Decrypt(opened).code, 0u);
  }
  {
    OpenedFile opened(SignedOnly(Ids().signer, content, false, false, "SHA"));
    KVLogCapture log;
    const Outcome run = Decrypt(opened);
    EXPECT_NE(run.code, 0u);
    EXPECT_EQ(run.stage, FileFailureStage::kVerification);
    EXPECT_TRUE(log.Logged(58, KVLOG_ERROR));
    EXPECT_EQ(run.written, "");
  }
  EXPECT_EQ(kv::SyncMicHashId("MD2"), static_cast<ALG_ID>(CALG_MD2));
  EXPECT_EQ(kv::SyncMicHashId("sha1"), 1000u);
}

// A signed-only file whose content changed fails with the platform's code after the whole body was
// written; one whose signer certificate does not decode fails before reading anything.
TEST(DecryptFileTest, SignedOnlyFailures) {
  const std::string content = Content(3000, 8);
  ProtectedFile altered = SignedOnly(Ids().signer, content, false, false);
  altered.body[10] ^= 1;
  {
    OpenedFile opened(altered);
    KVLogCapture log;
    const Outcome run = Decrypt(opened);
    EXPECT_EQ(run.code, static_cast<DWORD>(NTE_BAD_SIGNATURE));
    EXPECT_EQ(run.written.size(), content.size());
    EXPECT_TRUE(log.Logged(67, KVLOG_ERROR));
  }
  ProtectedFile noCertificate = SignedOnly(Ids().signer, content, false, false);
  const size_t at = noCertificate.header.find("Originator-Certificate:\r\n") + 25;
  noCertificate.header.insert(at, " AAAA\r\n");
  {
    OpenedFile opened(noCertificate);
    KVLogCapture log;
    const Outcome run = Decrypt(opened);
    EXPECT_EQ(run.code, KVARCHIVE_E_SIGNER_CERT);
    EXPECT_TRUE(log.Logged(61, KVLOG_ERROR));
  }
}

// Without decryption parameters no key can be found, and the search ends.
TEST(DecryptFileTest, NoParametersFindNoKey) {
  OpenedFile opened(Encrypted(Ids().originator, "x", false, false));
  FILE* output = std::tmpfile();
  FileFailureStage stage;
  EXPECT_EQ(DecryptFile(opened.file(), opened.header(), nullptr, output, nullptr, &stage),
            KVARCHIVE_E_NO_MATCHING_CERT);
  EXPECT_EQ(stage, FileFailureStage::kDecryption);
  std::fclose(output);
}

// The context that opened a file's key goes to the cache, and opens the next file from there.
TEST(DecryptFileTest, KeyContextGoesToTheCache) {
  kv::ContextCache cache;
  for (int i = 0; i < 2; ++i) {
    OpenedFile opened(Encrypted(Ids().originator, Content(100, i), false, false));
    EXPECT_EQ(Decrypt(opened, &cache).code, 0u);
    EXPECT_EQ(cache.Count(), 1u);
  }
}

[[maybe_unused]] ::testing::Environment* const kEnvironment = ::testing::AddGlobalTestEnvironment(new EncodeEnvironment);

}  // namespace
}  // namespace kvtest
