// The file decoder driven directly, as the streaming parser drives it, with bodies made by the
// encoding chains: every mode with and without compression and armour, the body's end found
// before the file end marker whatever the stored length says, key recovery from the personal
// store, signature and checksum failures, and what happens to the output in each case.
#include "decode/stream/file_decoder.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "decode/stream/archive_decoder.h"
#include "decode_test_support.h"
#include "kvarchiv/kvarchiv_codes.h"
#include "kvlog64_capture.h"
#include "protected_body.h"

namespace kv::test {
namespace {

// What the writer puts after a body, and the start of the next section behind it.
const std::string kAfterBody = "\r\n[KORVALD FILE END]\r\n";
const std::string kNextSection = "[KORVALD FILE START]\r\naaAAAA\r\n[KORVALD FILE END]\r\n";

struct FeedResult {
  uint32_t status;
  bool done;
  uint32_t taken;    // body bytes the file decoder reported
  std::string rest;  // what the parser would go on with
};

// Hands the archive text that starts at a body to the file decoder as the parser does: the
// bytes it leaves come back at the front of the next buffer, with more read behind them; the
// buffer that reaches the end of the text is final.
FeedResult FeedBody(FileDecoder* file, const std::string& text, size_t piece) {
  std::string window;
  size_t pos = 0;
  uint32_t taken = 0;
  for (;;) {
    const size_t n = std::min(piece, text.size() - pos);
    window += text.substr(pos, n);
    pos += n;
    const uint32_t final = pos == text.size();
    uint32_t consumed = 0;
    int done = 0;
    const uint32_t status =
        file->WriteBody(Bytes(window), static_cast<uint32_t>(window.size()), final, &consumed, &done);
    EXPECT_LE(consumed, window.size());
    window.erase(0, consumed);
    taken += consumed;
    if (status != 0 || done != 0 || final != 0) return {status, done != 0, taken, window + text.substr(pos)};
  }
}

struct Protection {
  uint32_t mode;
  bool compress;
  bool armour;
};

class FileDecoding : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("KVARCHIV_STORE", (dir_ / "store").c_str(), 1);
    decoder_ = std::make_unique<ArchiveDecoder>("unused.kva", 0);
    decoder_->SetOutputFolder(out_.c_str());
  }

  // A file decoder in the decoder's list, filled as the parser fills it for the content; body_
  // receives its body. The key is wrapped for the originator's certificate unless a recipient is
  // given, which then holds the only wrapped key.
  FileDecoder* Prepare(const char* name, Protection p, const std::string& content,
                       const StoreCertificate* recipient = nullptr) {
    auto* file =
        new FileDecoder(name, p.mode, static_cast<uint32_t>(content.size()), decoder_->Files().Count(), decoder_.get());
    decoder_->Files().Add(file);
    file->base64 = p.armour;
    file->compressed = p.compress;
    const bool encrypted = p.mode != KVARCHIVE_MODE_SIGNED;
    body_ = MakeBody(content, p.mode != KVARCHIVE_MODE_ENCRYPTED, encrypted, p.compress, p.armour, &key_);
    file->bodyLength = StoredLength(body_, p.armour);
    if (encrypted) {
      file->cipherAlgorithm = CALG_AES_128;
      file->keyLength = 128;
      file->iv.Assign(key_.iv().data(), 16);
      if (recipient == nullptr) {
        file->originatorCertificate = Originator().Certificate();
        const std::string wrapped = Originator().Wrap(key_.bytes());
        file->originatorKey.Assign(wrapped.data(), static_cast<uint32_t>(wrapped.size()));
      } else {
        auto* info = new RecipientIDInfo();
        const CERT_INFO& id = recipient->Info();
        info->issuer.Assign(id.Issuer.pbData, id.Issuer.cbData);
        info->serialNumber.Assign(id.SerialNumber.pbData, id.SerialNumber.cbData);
        const std::string wrapped = recipient->Wrap(key_.bytes());
        info->wrappedKey.Assign(wrapped.data(), static_cast<uint32_t>(wrapped.size()));
        file->Recipients()->Add(info);
      }
    }
    if (p.mode == KVARCHIVE_MODE_ENCRYPTED) file->expectedChecksum = ContentCrc(content);
    if (p.mode != KVARCHIVE_MODE_ENCRYPTED) {
      file->signerCertificate = signer_.Certificate();
      // An empty file has no digest, so the writer gives it no MIC-Info.
      if (!content.empty()) {
        std::string mic = signer_.Sign(content);
        if (encrypted) mic = key_.Encrypt(mic);
        file->micAlgorithm = CALG_SHA1;
        file->mic.Assign(mic.data(), static_cast<uint32_t>(mic.size()));
      }
    }
    return file;
  }

  const StoreCertificate& Originator() {
    if (!originator_) originator_ = std::make_unique<StoreCertificate>("Originator");
    return *originator_;
  }

  std::string Out(const std::string& name) const { return out_ + "/" + name; }

  TempDir dir_;
  std::string out_ = dir_ / "out";
  std::unique_ptr<ArchiveDecoder> decoder_;
  KnownKey key_;
  Signer signer_;
  std::unique_ptr<StoreCertificate> originator_;
  std::string body_;
};

// Every mode, with and without compression and armour, for contents that are empty, end on a
// Base64 line of 64 characters with "=", or span several buffers.
class RoundTrip : public FileDecoding,
                  public ::testing::WithParamInterface<std::tuple<uint32_t, bool, bool, size_t>> {};

TEST_P(RoundTrip, RestoresTheContentAndEndsBeforeTheMarker) {
  const auto [mode, compress, armour, size] = GetParam();
  const std::string content = RandomBytes(size, static_cast<uint32_t>(size + mode));
  FileDecoder* file = Prepare("docs\\file.bin", {mode, compress, armour}, content);
  ASSERT_EQ(file->GetReadyForDecode(), 0u);
  const FeedResult fed = FeedBody(file, body_ + kAfterBody + kNextSection, 4093);
  ASSERT_EQ(fed.status, 0u);
  EXPECT_TRUE(fed.done);
  EXPECT_EQ(fed.rest, kAfterBody + kNextSection);
  EXPECT_EQ(fed.taken, body_.size());
  EXPECT_EQ(ReadFile(Out("docs/file.bin")), content);
  EXPECT_EQ(std::string(file->OutputPath().Get()), Out("docs/file.bin"));
  EXPECT_EQ(file->DecryptionError(), 0u);
  EXPECT_EQ(file->OutputError(), 0u);
  // An empty signed file carries no signature: it is reported as not checked, not as verified.
  const uint32_t verified = mode != KVARCHIVE_MODE_ENCRYPTED && size == 0 ? KVARCHIVE_S_NOT_PROCESSED : 0u;
  EXPECT_EQ(file->VerificationError(), verified);
  if (mode == KVARCHIVE_MODE_ENCRYPTED) {
    EXPECT_EQ(file->ComputedChecksum(), ContentCrc(content));
    EXPECT_EQ(file->ChecksumOk(), 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, RoundTrip,
                         ::testing::Combine(::testing::Values(KVARCHIVE_MODE_SIGNED, KVARCHIVE_MODE_ENCRYPTED,
                                                              KVARCHIVE_MODE_SIGNED_AND_ENCRYPTED),
                                            ::testing::Bool(), ::testing::Bool(),
                                            ::testing::Values(0, 767, 5000, 70000)),
                         [](const auto& info) {
                           return "Mode" + std::to_string(std::get<0>(info.param)) +
                                  (std::get<1>(info.param) ? "Compressed" : "") +
                                  (std::get<2>(info.param) ? "Armoured" : "") + "Size" +
                                  std::to_string(std::get<3>(info.param));
                         });

// The stored length a little off, and the buffer cut anywhere around the end of the body: the
// body still ends right before the CR LF in front of the marker.
struct LengthCase {
  bool armour;
  int offset;  // added to the stored length
};

class BodyLength : public FileDecoding, public ::testing::WithParamInterface<LengthCase> {};

TEST_P(BodyLength, IsAbsorbedBeforeTheMarkerWhereverTheBufferEnds) {
  const LengthCase c = GetParam();
  // 767 bytes give 1024 Base64 characters ending in "=" without a line end: the computed length
  // then lies 2 bytes past the marker's start.
  const std::string content = RandomBytes(767, 5);
  const std::string body = MakeBody(content, true, false, false, c.armour, nullptr);
  const std::string text = body + kAfterBody + kNextSection;
  const size_t end = body.size();
  for (size_t cut = end - 25; cut <= end + 25; ++cut) {
    SCOPED_TRACE("cut " + std::to_string(cut));
    decoder_->SetOverwrite(1);
    FileDecoder* file = Prepare("length.bin", {KVARCHIVE_MODE_SIGNED, false, c.armour}, content);
    file->bodyLength = static_cast<uint32_t>(static_cast<int>(file->bodyLength) + c.offset);
    ASSERT_EQ(file->GetReadyForDecode(), 0u);
    const FeedResult fed = FeedBody(file, text, cut);
    ASSERT_EQ(fed.status, 0u);
    EXPECT_TRUE(fed.done);
    EXPECT_EQ(fed.rest, kAfterBody + kNextSection);
    EXPECT_EQ(ReadFile(Out("length.bin")), content);
    EXPECT_EQ(file->VerificationError(), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Offsets, BodyLength,
                         ::testing::Values(LengthCase{false, 0}, LengthCase{false, -3}, LengthCase{false, 5},
                                           LengthCase{false, 16}, LengthCase{true, 0}, LengthCase{true, -3},
                                           LengthCase{true, 5}, LengthCase{true, 40}),
                         [](const auto& info) {
                           return std::string(info.param.armour ? "Armoured" : "Raw") +
                                  (info.param.offset < 0 ? "Minus" : "Plus") +
                                  std::to_string(std::abs(info.param.offset));
                         });

TEST_F(FileDecoding, Base64LengthIsRaisedByItsLineEnds) {
  FileDecoder* file = Prepare("a.txt", {KVARCHIVE_MODE_SIGNED, false, true}, "x");
  file->bodyLength = 128;
  ASSERT_EQ(file->GetReadyForDecode(), 0u);
  EXPECT_EQ(file->BodyLength(), 134u);
}

// A raw body whose own content ends with the marker text, as an archive stored in an archive does.
TEST_F(FileDecoding, ContentEndingWithTheMarkerTextIsNotCut) {
  const std::string content = RandomBytes(3000, 9) + "\r\n[KORVALD FILE END]\r\n[KORVALD ARCHIVE END]\r\n";
  FileDecoder* file = Prepare("inner.kva", {KVARCHIVE_MODE_SIGNED, false, false}, content);
  ASSERT_EQ(file->GetReadyForDecode(), 0u);
  const FeedResult fed = FeedBody(file, body_ + kAfterBody + kNextSection, 1000);
  ASSERT_EQ(fed.status, 0u);
  EXPECT_EQ(fed.rest, kAfterBody + kNextSection);
  EXPECT_EQ(ReadFile(Out("inner.kva")), content);
}

// Nothing whose signature failed keeps a name, nor its temporary file.
TEST_F(FileDecoding, SignatureThatDoesNotVerifyLeavesNoFileAndSetsTheError) {
  KVLogCapture log;
  const std::string content = RandomBytes(2000, 3);
  FileDecoder* file = Prepare("a.txt", {KVARCHIVE_MODE_SIGNED, false, false}, content);
  file->fileTime = 1000000000;
  ASSERT_EQ(file->GetReadyForDecode(), 0u);
  body_[100] ^= 1;
  const FeedResult fed = FeedBody(file, body_ + kAfterBody, 32768);
  EXPECT_EQ(fed.status, static_cast<uint32_t>(NTE_BAD_SIGNATURE));
  EXPECT_FALSE(fed.done);
  EXPECT_EQ(file->VerificationError(), static_cast<uint32_t>(NTE_BAD_SIGNATURE));
  EXPECT_EQ(file->DecryptionError(), 0u);
  EXPECT_TRUE(file->OutputPath().IsEmpty());
  EXPECT_TRUE(std::filesystem::is_empty(out_));
  EXPECT_TRUE(log.Logged(67, KVLOG_ERROR));
}

// Only an empty file may come without MIC-Info: one with content and no signature does not verify.
TEST_F(FileDecoding, SignedContentWithoutMicDoesNotVerify) {
  FileDecoder* file = Prepare("a.txt", {KVARCHIVE_MODE_SIGNED, false, true}, RandomBytes(500, 14));
  file->mic.Assign(nullptr, 0);
  file->micAlgorithm = 0;
  // Only a file listed as empty may come without a MIC: this one is refused before any of it is decoded.
  EXPECT_EQ(file->GetReadyForDecode(), KVARCHIVE_E_INCOMPLETE_HEADER);
  EXPECT_EQ(file->VerificationError(), KVARCHIVE_E_INCOMPLETE_HEADER);
  EXPECT_TRUE(file->OutputPath().IsEmpty());
}

TEST_F(FileDecoding, WithoutWritingFilesTheFileIsStillDecryptedAndVerified) {
  decoder_->SetWriteFiles(0);
  const std::string content = RandomBytes(9000, 4);
  for (bool tamper : {false, true}) {
    SCOPED_TRACE(tamper ? "tampered" : "intact");
    FileDecoder* file = Prepare("docs/a.txt", {KVARCHIVE_MODE_SIGNED_AND_ENCRYPTED, true, true}, content);
    if (tamper) file->mic.Data()[0] ^= 1;
    ASSERT_EQ(file->GetReadyForDecode(), 0u);
    const FeedResult fed = FeedBody(file, body_ + kAfterBody, 32768);
    EXPECT_EQ(fed.done, !tamper);
    EXPECT_EQ(file->DecryptionError(), 0u);
    if (tamper) {
      EXPECT_NE(file->VerificationError(), 0u);
      EXPECT_EQ(fed.status, file->VerificationError());
    } else {
      EXPECT_EQ(fed.status, 0u);
      EXPECT_EQ(file->VerificationError(), 0u);
    }
    EXPECT_TRUE(file->OutputPath().IsEmpty());
  }
  EXPECT_FALSE(Exists(out_));
}

TEST_F(FileDecoding, PermissionAndTimeAreRestored) {
  const std::string content = "plain text\r\n";
  FileDecoder* readOnly = Prepare("ro.txt", {KVARCHIVE_MODE_SIGNED, false, false}, content);
  readOnly->permissionBits = 256;
  ASSERT_EQ(readOnly->GetReadyForDecode(), 0u);
  ASSERT_EQ(FeedBody(readOnly, body_ + kAfterBody, 32768).status, 0u);
  FileDecoder* timed = Prepare("timed.txt", {KVARCHIVE_MODE_SIGNED, false, false}, content);
  timed->fileTime = 1234567890;
  timed->permissionBits = 0x180;
  ASSERT_EQ(timed->GetReadyForDecode(), 0u);
  ASSERT_EQ(FeedBody(timed, body_ + kAfterBody, 32768).status, 0u);
  struct stat st {};
  ASSERT_EQ(stat(Out("ro.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0222, 0u);
  ASSERT_EQ(stat(Out("timed.txt").c_str(), &st), 0);
  EXPECT_NE(st.st_mode & S_IWUSR, 0u);
  EXPECT_EQ(st.st_mtime, 1234567890);
}

TEST_F(FileDecoding, ChecksumThatDiffersIsADecryptionErrorAndLeavesNoFile) {
  KVLogCapture log;
  const std::string content = RandomBytes(4000, 6);
  FileDecoder* file = Prepare("a.bin", {KVARCHIVE_MODE_ENCRYPTED, true, false}, content);
  file->expectedChecksum ^= 0x5555;
  ASSERT_EQ(file->GetReadyForDecode(), 0u);
  const FeedResult fed = FeedBody(file, body_ + kAfterBody, 32768);
  EXPECT_EQ(fed.status, KVARCHIVE_E_BAD_CHECKSUM);
  EXPECT_EQ(file->DecryptionError(), KVARCHIVE_E_BAD_CHECKSUM);
  EXPECT_EQ(file->ChecksumOk(), 0);
  EXPECT_TRUE(file->OutputPath().IsEmpty());
  EXPECT_TRUE(std::filesystem::is_empty(out_));
  EXPECT_TRUE(log.Logged(94, KVLOG_ERROR));
}

// Failures inside the body: the stage's code in both error fields, and no half file left.
struct BodyFailure {
  const char* what;
  Protection protection;
  void (*damage)(std::string& text, size_t bodyEnd);
  uint32_t status;
};

class BodyFailures : public FileDecoding, public ::testing::WithParamInterface<BodyFailure> {};

TEST_P(BodyFailures, DeleteTheOutput) {
  const BodyFailure c = GetParam();
  const std::string content = RandomBytes(6000, 8);
  FileDecoder* file = Prepare("a.bin", c.protection, content);
  ASSERT_EQ(file->GetReadyForDecode(), 0u);
  std::string text = body_ + kAfterBody;
  c.damage(text, body_.size());
  const FeedResult fed = FeedBody(file, text, 4096);
  EXPECT_EQ(fed.status, c.status);
  EXPECT_FALSE(fed.done);
  EXPECT_EQ(file->DecryptionError(), c.status);
  EXPECT_EQ(file->VerificationError(), c.status);
  EXPECT_TRUE(file->OutputPath().IsEmpty());
  EXPECT_FALSE(Exists(Out("a.bin")));
}

INSTANTIATE_TEST_SUITE_P(Cases, BodyFailures,
                         ::testing::Values(
                             // The last cipher block damaged: its pad bytes fail at the closing write.
                             BodyFailure{"BadPadding",
                                         {KVARCHIVE_MODE_ENCRYPTED, false, false},
                                         [](std::string& text, size_t end) { text[end - 1] ^= 0x5A; },
                                         static_cast<uint32_t>(NTE_BAD_DATA)},
                             // A zlib stream without its header.
                             BodyFailure{"BadStream",
                                         {KVARCHIVE_MODE_SIGNED, true, false},
                                         [](std::string& text, size_t) { text[0] = text[1] = 0; },
                                         KVARCHIVE_E_COMPRESS_CHUNK},
                             // The archive ends inside the body.
                             BodyFailure{"ArchiveEndsInBody",
                                         {KVARCHIVE_MODE_SIGNED, false, true},
                                         [](std::string& text, size_t end) { text.resize(end / 2); },
                                         KVARCHIVE_E_UNEXPECTED_EOF}),
                         [](const auto& info) { return std::string(info.param.what); });

TEST_F(FileDecoding, KeyIsRecoveredForARecipientOfTheStoreAndItsContextCachedOnce) {
  StoreCertificate recipient("Recipient");
  const std::string content = RandomBytes(3000, 10);
  for (const char* name : {"one.bin", "two.bin"}) {
    FileDecoder* file = Prepare(name, {KVARCHIVE_MODE_SIGNED_AND_ENCRYPTED, false, false}, content, &recipient);
    ASSERT_EQ(file->GetReadyForDecode(), 0u) << name;
    ASSERT_EQ(FeedBody(file, body_ + kAfterBody, 32768).status, 0u) << name;
    EXPECT_EQ(ReadFile(Out(name)), content);
  }
  EXPECT_EQ(decoder_->Contexts().Count(), 1u);
}

TEST_F(FileDecoding, ReleasingTheFileDecoderDropsItsSessionKeyContext) {
  FileDecoder* file = Prepare("a.bin", {KVARCHIVE_MODE_ENCRYPTED, false, false}, RandomBytes(100, 13));
  ASSERT_EQ(file->GetReadyForDecode(), 0u);
  ASSERT_EQ(FeedBody(file, body_ + kAfterBody, 32768).status, 0u);
  HCRYPTPROV context = 0;
  DWORD keySpec = 0;
  ASSERT_TRUE(decoder_->Contexts().FindContext(CacheKeyOf(Originator().Info()), &context, &keySpec));
  decoder_->Files().Clear();
  decoder_->Contexts().ReleaseAll();
  // With the cache's and the file's references gone, the context no longer exists.
  EXPECT_FALSE(CryptContextAddRef(context, nullptr, 0));
}

TEST_F(FileDecoding, AProtectedKeyIsOpenedOnTheSecondPass) {
  struct Asked {
    int count = 0;
  } asked;
  KvStoreSetPassphraseCallback(
      [](void* context, LPCWSTR, DWORD, LPSTR passphrase, DWORD size) -> BOOL {
        ++static_cast<Asked*>(context)->count;
        snprintf(passphrase, size, "%s", "secret");
        return TRUE;
      },
      &asked);
  StoreCertificate recipient("Protected", "secret");
  const std::string content = RandomBytes(100, 11);
  FileDecoder* file = Prepare("a.bin", {KVARCHIVE_MODE_ENCRYPTED, false, false}, content, &recipient);
  ASSERT_EQ(file->GetReadyForDecode(), 0u);
  ASSERT_EQ(FeedBody(file, body_ + kAfterBody, 32768).status, 0u);
  EXPECT_EQ(ReadFile(Out("a.bin")), content);
  EXPECT_GE(asked.count, 1);
  KvStoreSetPassphraseCallback(nullptr, nullptr);
}

// Key recovery and signature preparation that fail: the error field of the step, no output.
TEST_F(FileDecoding, NoCertificateInTheStoreIsADecryptionErrorAndDeletesTheOutput) {
  Signer stranger;  // a certificate the store does not hold
  const std::string content = RandomBytes(100, 12);
  FileDecoder* noneAtAll = Prepare("a.bin", {KVARCHIVE_MODE_ENCRYPTED, false, false}, content);
  CertFreeCertificateContext(noneAtAll->originatorCertificate);
  noneAtAll->originatorCertificate = stranger.Certificate();
  EXPECT_EQ(noneAtAll->GetReadyForDecode(), KVARCHIVE_E_SIGNER_CERT);
  EXPECT_EQ(noneAtAll->DecryptionError(), KVARCHIVE_E_SIGNER_CERT);

  StoreCertificate absent("Absent");
  FileDecoder* recipientMissing = Prepare("b.bin", {KVARCHIVE_MODE_ENCRYPTED, false, false}, content, &absent);
  recipientMissing->Recipients()->GetAt(0)->serialNumber.Data()[0] ^= 1;
  EXPECT_EQ(recipientMissing->GetReadyForDecode(), KVARCHIVE_E_RECIPIENT_UNUSABLE);
  EXPECT_EQ(recipientMissing->DecryptionError(), KVARCHIVE_E_RECIPIENT_UNUSABLE);

  FileDecoder* noSigner = Prepare("c.bin", {KVARCHIVE_MODE_SIGNED, false, false}, content);
  CertFreeCertificateContext(noSigner->signerCertificate);
  noSigner->signerCertificate = nullptr;
  EXPECT_EQ(noSigner->GetReadyForDecode(), KVARCHIVE_E_INCOMPLETE_HEADER);
  EXPECT_EQ(noSigner->VerificationError(), KVARCHIVE_E_INCOMPLETE_HEADER);
  EXPECT_FALSE(Exists(out_ + "/a.bin") || Exists(out_ + "/b.bin") || Exists(out_ + "/c.bin"));
}

}  // namespace
}  // namespace kv::test
