// ArchiveFile: one source protected into its temporary body through the chain of its mode, with
// what it keeps for the header (digest, session key, CRC, body length).
#include "encode/archive_file.h"

#include <openssl/sha.h>

#include <filesystem>

#include "../integration/encode_test_support.h"
#include "encode/archive_encoder.h"
#include "kvarchiv/platform_testing.h"
#include "kvlog64_capture.h"

namespace {

using kv::ArchiveFile;
using kvtest::Identity;

[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new kvtest::EncodeEnvironment);

// A file of an encoder, released when the holder goes.
struct FileRef {
  explicit FileRef(ArchiveFile* f) : file(f) {}
  ~FileRef() { file->Release(); }
  ArchiveFile* operator->() const { return file; }
  ArchiveFile* file;
};

class ArchiveFileTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { identity_ = new Identity("file", 1024); }
  static void TearDownTestSuite() { delete identity_; }
  void SetUp() override {
    folder_ = kvtest::WorkFolder(::testing::UnitTest::GetInstance()->current_test_info()->name());
    body_ = folder_ + "/body.tmp";
  }
  void TearDown() override { KvTestResetControls(); }

  // An encoder of the mode with the AES-128 key material of the test identity.
  std::unique_ptr<kv::ArchiveEncoder> Encoder(DWORD mode, DWORD compress, DWORD armour) {
    keys_ =
        std::make_unique<kvtest::KeyMaterial>(identity_, identity_, CALG_AES_128, 128, std::vector<const Identity*>{});
    const EncoderSettings settings = {0, mode, compress, armour};
    return std::make_unique<kv::ArchiveEncoder>(&settings, keys_->For(mode));
  }
  std::string Source(const std::string& content) {
    const std::string path = folder_ + "/source.bin";
    kvtest::WriteFile(path, content);
    return path;
  }

  static Identity* identity_;
  std::string folder_, body_;
  std::unique_ptr<kvtest::KeyMaterial> keys_;
};

Identity* ArchiveFileTest::identity_ = nullptr;

TEST_F(ArchiveFileTest, ContentCrcIsKeptInTheEncryptedOnlyMode) {
  const struct {
    DWORD mode;
    uint16_t crc;
  } cases[] = {
      {KVARCHIVE_MODE_SIGNED, 0}, {KVARCHIVE_MODE_ENCRYPTED, 0xE181}, {KVARCHIVE_MODE_SIGNED_AND_ENCRYPTED, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    auto encoder = Encoder(c.mode, 0, 0);
    FileRef file(new ArchiveFile(Source("abc").c_str(), c.mode, encoder.get()));
    ASSERT_EQ(file->ProtectFile(body_.c_str()), 0u);
    EXPECT_EQ(file->ContentCrc(), c.crc);
  }
}

TEST_F(ArchiveFileTest, DigestIsTheSha1OfTheContentInTheSignedModes) {
  const std::string content = kvtest::Content(20000, 3);
  unsigned char sha1[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(content.data()), content.size(), sha1);
  for (DWORD mode : {KVARCHIVE_MODE_SIGNED, KVARCHIVE_MODE_ENCRYPTED, KVARCHIVE_MODE_SIGNED_AND_ENCRYPTED}) {
    SCOPED_TRACE(mode);
    auto encoder = Encoder(mode, 1, 0);
    FileRef file(new ArchiveFile(Source(content).c_str(), mode, encoder.get()));
    ASSERT_EQ(file->ProtectFile(body_.c_str()), 0u);
    EXPECT_TRUE(file->Complete());
    if (mode == KVARCHIVE_MODE_ENCRYPTED) {
      EXPECT_EQ(file->Digest().Length(), 0u);
    } else {
      ASSERT_EQ(file->Digest().Length(), sizeof sha1);
      EXPECT_EQ(std::memcmp(file->Digest().Data(), sha1, sizeof sha1), 0);
    }
  }
}

// The armour stage ends every full line with CR LF, except a last one that ends in "="; the body
// length counts the characters alone.
TEST_F(ArchiveFileTest, ArmouredBodyLengthCountsCharactersWithoutLineEnds) {
  const struct {
    size_t contentBytes;
    uint64_t fileBytes;
    uint64_t bodyLength;
  } cases[] = {{1, 4, 4}, {46, 64, 64}, {48, 66, 64}, {94, 130, 128}, {96, 132, 128}, {99, 136, 132}};
  auto encoder = Encoder(KVARCHIVE_MODE_SIGNED, 0, 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.contentBytes);
    const std::string content = kvtest::Content(c.contentBytes, 5);
    FileRef file(new ArchiveFile(Source(content).c_str(), KVARCHIVE_MODE_SIGNED, encoder.get()));
    ASSERT_EQ(file->ProtectFile(body_.c_str()), 0u);
    const std::string body = kvtest::ReadFile(body_);
    EXPECT_EQ(body.size(), c.fileBytes);
    EXPECT_EQ(file->BodyLength(), c.bodyLength);
    EXPECT_EQ(kvtest::Base64Decode(body), content);
  }
}

// Compression comes before encryption: the body decrypts with the file's session key and then
// inflates to the content.
TEST_F(ArchiveFileTest, EncryptedBodiesDecryptAndInflateToTheContent) {
  const std::string content = kvtest::Content(30000, 11);
  for (DWORD mode : {KVARCHIVE_MODE_ENCRYPTED, KVARCHIVE_MODE_SIGNED_AND_ENCRYPTED}) {
    SCOPED_TRACE(mode);
    auto encoder = Encoder(mode, 1, 1);
    FileRef file(new ArchiveFile(Source(content).c_str(), mode, encoder.get()));
    ASSERT_EQ(file->ProtectFile(body_.c_str()), 0u);
    const std::string armoured = kvtest::ReadFile(body_);
    EXPECT_EQ(file->BodyLength(), armoured.size() - 2 * (armoured.size() / 66));
    std::string cipher = kvtest::Base64Decode(armoured);
    DWORD length = static_cast<DWORD>(cipher.size());
    ASSERT_NE(file->SessionKey(), 0u);
    ASSERT_TRUE(CryptDecrypt(file->SessionKey(), 0, TRUE, 0, reinterpret_cast<BYTE*>(cipher.data()), &length));
    cipher.resize(length);
    EXPECT_TRUE(kvtest::Inflate(cipher) == content);
    EXPECT_EQ(file->Iv().Length(), 16u);
  }
}

// An empty source is read without a block: nothing goes through the chain, so there is no digest
// and no body, and the chain is not finished.
TEST_F(ArchiveFileTest, EmptySourcePushesNothing) {
  for (DWORD mode : {KVARCHIVE_MODE_SIGNED, KVARCHIVE_MODE_ENCRYPTED, KVARCHIVE_MODE_SIGNED_AND_ENCRYPTED}) {
    SCOPED_TRACE(mode);
    auto encoder = Encoder(mode, 1, 1);
    FileRef file(new ArchiveFile(Source("").c_str(), mode, encoder.get()));
    KVLogCapture log;
    ASSERT_EQ(file->ProtectFile(body_.c_str()), 0u);
    EXPECT_TRUE(file->Complete());
    EXPECT_EQ(file->BodyLength(), 0u);
    EXPECT_EQ(file->Digest().Length(), 0u);
    EXPECT_EQ(std::filesystem::file_size(body_), 0u);
    EXPECT_EQ(file->SessionKey() != 0, mode != KVARCHIVE_MODE_SIGNED);
    for (const auto& e : log.Entries()) EXPECT_NE(e.text, "File::EndProtect");
  }
}

TEST_F(ArchiveFileTest, FailuresGiveTheirCodesAndSteps) {
  auto signedOnly = Encoder(KVARCHIVE_MODE_SIGNED, 0, 0);
  const std::string source = Source("abc");
  const struct {
    const char* what;
    std::string path;
    DWORD mode;
    DWORD code;
    const char* step;  // the step logged as message 87, or null for none
  } cases[] = {
      {"missing source", folder_ + "/missing.bin", KVARCHIVE_MODE_SIGNED, ERROR_FILE_NOT_FOUND, nullptr},
      {"mode that protects nothing", source, 5, KVARCHIVE_E_BAD_MODE, "StartProtect"},
      {"encryption without its parameters", source, KVARCHIVE_MODE_ENCRYPTED, KVARCHIVE_E_NO_SESSION_PROVIDER,
       "StartProtect"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FileRef file(new ArchiveFile(c.path.c_str(), c.mode, signedOnly.get()));
    KVLogCapture log;
    EXPECT_EQ(file->ProtectFile(body_.c_str()), c.code);
    EXPECT_FALSE(file->Complete());
    size_t logged = 0;
    for (const auto& e : log.Entries()) {
      if (e.message != 87) continue;
      ++logged;
      EXPECT_EQ(e.text, c.step == nullptr ? "" : c.step);
      EXPECT_EQ(e.number, c.code);
    }
    EXPECT_EQ(logged, c.step == nullptr ? 0u : 1u);
  }
}

// In the signed-and-encrypted mode the session key is made first; a digest that cannot be had then
// fails the start, and the file still releases the key.
TEST_F(ArchiveFileTest, DigestFailureAfterTheSessionKeyFailsTheStart) {
  ASSERT_TRUE(KvTestWithdrawAlgorithm(MS_ENHANCED_PROV_W, CALG_SHA1, TRUE));
  ASSERT_TRUE(KvTestWithdrawAlgorithm(KORVALD_ENHANCED_PROV_W, CALG_SHA1, TRUE));
  auto encoder = Encoder(KVARCHIVE_MODE_SIGNED_AND_ENCRYPTED, 0, 0);
  FileRef file(new ArchiveFile(Source("abc").c_str(), KVARCHIVE_MODE_SIGNED_AND_ENCRYPTED, encoder.get()));
  KVLogCapture log;
  EXPECT_EQ(file->ProtectFile(body_.c_str()), static_cast<DWORD>(NTE_BAD_ALGID));
  EXPECT_NE(file->SessionKey(), 0u);
  EXPECT_EQ(file->Digest().Length(), 0u);
  bool logged = false;
  for (const auto& e : log.Entries()) logged |= e.message == 87 && e.text == "StartProtect";
  EXPECT_TRUE(logged);
}

TEST_F(ArchiveFileTest, CallersSessionContextIsUsedAndNotReleased) {
  HCRYPTPROV context = 0;
  ASSERT_TRUE(
      CryptAcquireContextW(&context, nullptr, KORVALD_SYMMETRIC_PROV_W, PROV_KORVALD_SYMMETRIC, CRYPT_VERIFYCONTEXT));
  auto encoder = Encoder(KVARCHIVE_MODE_ENCRYPTED, 0, 0);
  {
    FileRef file(new ArchiveFile(Source("abc").c_str(), KVARCHIVE_MODE_ENCRYPTED, encoder.get()));
    file->SetSessionContext(context);
    ASSERT_EQ(file->ProtectFile(body_.c_str()), 0u);
    EXPECT_EQ(file->SessionContext(), context);
    // Only the symmetric provider exports a session key in the clear: the key was made there.
    DWORD size = 0;
    EXPECT_TRUE(CryptExportKey(file->SessionKey(), 0, SIMPLEBLOB, 0, nullptr, &size));
  }
  BYTE random[4];
  EXPECT_TRUE(CryptGenRandom(context, sizeof random, random));
  EXPECT_TRUE(CryptReleaseContext(context, 0));
  EXPECT_FALSE(CryptReleaseContext(context, 0));
}

// A source that ends before the size it had at the open ends the protection with ERROR_HANDLE_EOF
// instead of reading for ever.
TEST_F(ArchiveFileTest, SourceShorterThanItsSizeEndsWithAnError) {
  const char* kShrinking = "/sys/devices/system/cpu/online";
  if (!std::filesystem::exists(kShrinking) ||
      std::filesystem::file_size(kShrinking) <= kvtest::ReadFile(kShrinking).size())
    GTEST_SKIP() << "no file that reads shorter than its size";
  auto encoder = Encoder(KVARCHIVE_MODE_SIGNED, 0, 0);
  FileRef file(new ArchiveFile(kShrinking, KVARCHIVE_MODE_SIGNED, encoder.get()));
  EXPECT_EQ(file->ProtectFile(body_.c_str()), static_cast<DWORD>(ERROR_HANDLE_EOF));
  EXPECT_FALSE(file->Complete());
  EXPECT_EQ(file->BodyLength(), 0u);
  EXPECT_EQ(file->Digest().Length(), 0u);
}

}  // namespace
