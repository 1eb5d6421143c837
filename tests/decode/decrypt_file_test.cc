// DecryptFile on single files made here with OpenSSL: the chunking of bodies, the cipher block
// carry, the inflater's end, the digest names of MIC-Info and the failures the decryptor reports.
#include "decode/engine/decrypt_file.h"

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

// An output file of its own in the test's folder, read back when the stream is done.
class Output {
 public:
  Output() : path_(WorkFolder("decrypt-file") + "/out.bin"), stream_(new kv::FileOutputStream()) {
    EXPECT_EQ(stream_->OpenNew(path_.c_str(), FILE_ATTRIBUTE_NORMAL), 0u);
  }
  ~Output() {
    if (stream_ != nullptr) stream_->Release();
  }
  kv::FileOutputStream* get() const { return stream_; }
  std::string Written() {
    stream_->Release();
    stream_ = nullptr;
    return ReadFile(path_);
  }

 private:
  std::string path_;
  kv::FileOutputStream* stream_;
};

Outcome Decrypt(OpenedFile& opened, kv::ContextCache* cache = nullptr, uint32_t listedSize = 1) {
  Parameters params;
  Output output;
  Outcome run;
  run.code = DecryptFile(opened.file(), opened.header(), params.get(), output.get(), cache, &run.stage, listedSize);
  run.written = output.Written();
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
  const std::string content =
      c.label == std::string("HighlyCompressibleRaw") ? std::string(c.contentBytes, 'z') : Content(c.contentBytes, 3);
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

// Characters outside the alphabet are skipped wherever they stand in a chunk: four of them keep the
// groups of four whole, so the content comes back as it was.
TEST(DecryptFileTest, CharactersOutsideTheAlphabetAreSkipped) {
  const std::string content = Content(3000, 9);
  for (const bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted ? "encrypted" : "signed only");
    ProtectedFile f =
        encrypted ? Encrypted(Ids().originator, content, false, true) : SignedOnly(Ids().signer, content, false, true);
    f.body.insert(1029, "-.-.");
    f.body.insert(40, "*  *");
    OpenedFile opened(f);
    const Outcome run = Decrypt(opened);
    EXPECT_EQ(run.code, 0u) << std::hex << run.code;
    EXPECT_EQ(run.written, content);
    EXPECT_EQ(run.rest, kFileEnd);
  }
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

// A zlib stream of data flushed to a byte boundary and left open: what follows is read as the
// next block header.
std::string OpenStream(const std::string& data) {
  z_stream z{};
  EXPECT_EQ(deflateInit(&z, 3), Z_OK);
  std::string out(compressBound(data.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_SYNC_FLUSH), Z_OK);
  out.resize(out.size() - z.avail_out);
  deflateEnd(&z);
  return out;
}

// A compressed body whose zlib stream is damaged fails with the expansion code of its kind and the
// message of the step that found it, once the chunks before the failing one are written.
TEST(DecryptFileTest, DamagedCompressedBodies) {
  const std::string content = RandomBytes(3000);
  const std::string stream = Compress(content);
  const struct {
    const char* label;
    std::string zlib;
    size_t endMessages, chunkMessages, tooLongMessages;  // counts of messages 22, 23 and 24
    bool whole;                                          // the whole content is written first
  } cases[] = {
      {"bytes after the stream's end", stream + "xyz", 1, 0, 0, false},
      {"64 KiB after the stream's end", stream + std::string(70000, 'x'), 0, 1, 1, true},
      {"stream without its check value", stream.substr(0, stream.size() - 4), 1, 0, 0, false},
      {"invalid block type after a flush", OpenStream(content) + "\x07" + std::string(100, 'x'), 0, 1, 0, false},
  };
  for (const auto& c : cases) {
    for (const bool encrypted : {false, true}) {
      SCOPED_TRACE(std::string(c.label) + (encrypted ? ", encrypted" : ", signed only"));
      const std::string key = RandomBytes(16);
      const std::string iv = RandomBytes(16);
      ProtectedFile f = encrypted ? Encrypted(Ids().originator, content, true, false, key, iv)
                                  : SignedOnly(Ids().signer, content, true, false);
      f.body = encrypted ? AesEncrypt(key, iv, c.zlib) : c.zlib;
      OpenedFile opened(f);
      KVLogCapture log;
      const Outcome run = Decrypt(opened);
      EXPECT_EQ(run.code, encrypted ? KVARCHIVE_E_DECRYPT_EXPAND : KVARCHIVE_E_VERIFY_EXPAND) << std::hex << run.code;
      EXPECT_EQ(log.Count(22, KVLOG_ERROR), c.endMessages);
      EXPECT_EQ(log.Count(23, KVLOG_ERROR), c.chunkMessages);
      EXPECT_EQ(log.Count(24, KVLOG_ERROR), c.tooLongMessages);
      // Stored blocks: whatever was written is the content's beginning.
      EXPECT_EQ(run.written, content.substr(0, run.written.size()));
      EXPECT_EQ(run.written.size() == content.size(), c.whole) << run.written.size();
    }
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
  Output output;
  FileFailureStage stage;
  EXPECT_EQ(DecryptFile(opened.file(), opened.header(), nullptr, output.get(), nullptr, &stage, 1),
            KVARCHIVE_E_NO_MATCHING_CERT);
  EXPECT_EQ(stage, FileFailureStage::kDecryption);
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

[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new EncodeEnvironment);

}  // namespace
}  // namespace kvtest
