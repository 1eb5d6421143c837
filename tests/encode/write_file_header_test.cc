/*
 * Checks WriteFileHeader by a round trip. The fixture makes certificates for an originator, a
 * signer and three recipients, an AES-256 session key and a source file with a fixed time; Source
 * gathers them into the input struct, and ParsedBack runs the written block through
 * ParseFileHeader. The values read back are compared with the inputs, wrapped keys are opened with
 * the private keys and the signature is verified against the digest. Further tests leave rows out,
 * make single CryptoAPI calls fail and use an 8192-bit key. The input struct borrows its pointers
 * from the fixture, so it must not outlive it.
 */
#include "encode/file_header_source.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <utime.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "base/win.h"
#include "crypto/acquire_certificate_context.h"
#include "crypto/key_transport.h"
#include "crypto/recipient_id.h"
#include "crypto/signature.h"
#include "format/parse_file_header.h"
#include "../format/header_text.h"
#include "../support/aes_provider.h"
#include "kvarchiv/kvarchiv.h"
#include "kvarchiv/kvarchiv_codes.h"
#include "kvarchiv/platform_testing.h"

namespace kv {
namespace {

// The source file's modification time, set by the test.
constexpr int32_t kSourceTime = 1500000000;
// The length is given because the first byte is zero; without it the string would end up empty.
const std::string kIv("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C\x0D\x0E\x0F", 16);
// The same bytes go to WriteFileHeader as the digest and to VerifyWrittenMic as the hash value, so
// they need not match what the source file really contains.
const std::string kDigest = test::PatternBytes(20, 40);  // stands for the content's SHA-1
const std::string kBody = "BODY";

using test::BytesOf;

// Key material for every role, in a store of the test's own, and a session key with a known IV.
class WriteFileHeaderTest : public ::testing::Test {
 protected:
  // A failed assertion here skips the test body but TearDown still runs, which is why the handles
  // start at 0 and are tested before they are destroyed.
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so it needs a writable buffer; afterwards
    // pattern holds the real folder name.
    std::string pattern = (std::filesystem::temp_directory_path() / "kvheader-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    // Has to be set before the first certificate is created, so that the keys land in this test's
    // folder and go away with it.
    setenv("KVARCHIV_STORE", (folder_ + "/store").c_str(), 1);
    // The originator and the recipients get key exchange keys, because session keys are wrapped
    // for them; the signer below gets a signature key.
    ASSERT_TRUE(KvStoreCreateSelfSigned("Header Originator", 1024, 2, AT_KEYEXCHANGE, nullptr, &originator_));
    ASSERT_TRUE(KvStoreCreateSelfSigned("Header Signer", 1024, 2, AT_SIGNATURE, nullptr, &signerCertificate_));
    for (int i = 0; i < 3; ++i) {
      PCCERT_CONTEXT recipient = nullptr;
      ASSERT_TRUE(KvStoreCreateSelfSigned(("Header Recipient " + std::to_string(i)).c_str(), 1024, 2, AT_KEYEXCHANGE,
                                          nullptr, &recipient));
      recipients_.push_back(recipient);
    }
    source_ = folder_ + "/source.txt";
    FILE* f = std::fopen(source_.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("content", f);
    std::fclose(f);
    const utimbuf times{kSourceTime, kSourceTime};
    ASSERT_EQ(utime(source_.c_str(), &times), 0);
    ASSERT_TRUE(kvtest::AcquireAesContext(&sessionContext_));
    // The upper 16 bits of the flags carry the key length in bits, here 256. The key must be
    // exportable, since writing a header exports it wrapped for the originator and the recipients.
    ASSERT_TRUE(CryptGenKey(sessionContext_, CALG_AES_256, (256u << 16) | CRYPT_EXPORTABLE, &sessionKey_));
    ASSERT_TRUE(CryptSetKeyParam(sessionKey_, KP_IV, reinterpret_cast<const BYTE*>(kIv.data()), 0));
    signer_ = new SigningContext(signerCertificate_);
  }

  // The controls are reset first, so that a failure still armed by a test that stopped early
  // cannot hit the cleanup calls. The signing context goes before its certificate, and the session
  // key before the provider context it belongs to.
  void TearDown() override {
    KvTestResetControls();
    delete signer_;
    if (sessionKey_ != 0) CryptDestroyKey(sessionKey_);
    if (sessionContext_ != 0) CryptReleaseContext(sessionContext_, 0);
    for (PCCERT_CONTEXT c : recipients_) CertFreeCertificateContext(c);
    CertFreeCertificateContext(signerCertificate_);
    CertFreeCertificateContext(originator_);
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  // The source of a file of the mode with the first n recipients.
  FileHeaderSource Source(DWORD mode, bool compressed, size_t n) {
    // The returned struct points into recipientInfos_ and digest_, which the next call refills, so
    // use one result before asking for another with different recipients. n may be at most 3, the
    // number of recipients SetUp creates.
    recipientInfos_.clear();
    for (size_t i = 0; i < n; ++i) recipientInfos_.push_back(recipients_[i]->pCertInfo);
    digest_.Assign(kDigest.data(), static_cast<uint32_t>(kDigest.size()));
    FileHeaderSource s;
    s.mode = mode;
    s.sourcePath = source_.c_str();
    s.compressed = compressed;
    s.sessionContext = sessionContext_;
    s.sessionKey = sessionKey_;
    s.originatorCertificate = originator_;
    s.recipients = recipientInfos_.data();
    s.recipientCount = static_cast<uint32_t>(n);
    s.signerCertificate = signerCertificate_;
    s.signer = signer_;
    s.digest = &digest_;
    return s;
  }

  // Whether the wrapped key (CryptoAPI order) opens with the certificate's private key to the
  // session key: both keys encrypt a block alike.
  void ExpectOpensToSessionKey(PCCERT_CONTEXT certificate, const BinaryData& wrapped) {
    HCRYPTPROV privateContext = 0;
    ASSERT_TRUE(AcquireCertificateContext(certificate, 0, &privateContext, nullptr));
    // The unwrapped key is given the same IV as the session key. With another IV the ciphertexts
    // compared below would differ even if the keys were equal.
    const DekParameters dek{CALG_AES_256, reinterpret_cast<const uint8_t*>(kIv.data()), 16, 0};
    HCRYPTPROV keyContext = 0;
    HCRYPTKEY key = 0;
    ASSERT_EQ(UnwrapSessionKey(privateContext, wrapped, dek, &keyContext, &key), 0u);
    // 16 bytes of data and 16 spare: as a final block, a full 16-byte block gains a whole block of
    // padding, so the output is 32 bytes long.
    std::string a = test::PatternBytes(16, 50) + std::string(16, '\0');
    std::string b = a;
    // In: the number of data bytes. Out: the number of ciphertext bytes.
    DWORD na = 16;
    DWORD nb = 16;
    EXPECT_TRUE(CryptEncrypt(key, 0, TRUE, 0, reinterpret_cast<BYTE*>(a.data()), &na, 32));
    EXPECT_TRUE(CryptEncrypt(sessionKey_, 0, TRUE, 0, reinterpret_cast<BYTE*>(b.data()), &nb, 32));
    EXPECT_EQ(a, b);
    CryptDestroyKey(key);
    CryptReleaseContext(keyContext, 0);
    CryptReleaseContext(privateContext, 0);
  }

  // Whether the MIC is the signer's signature of the digest (decrypted with the session key in mode 4).
  DWORD VerifyWrittenMic(PCCERT_CONTEXT signer, const BinaryData& mic, HCRYPTKEY sessionKey) {
    // A verify context is enough because just the public key from the certificate is imported; no
    // stored private key is touched.
    HCRYPTPROV context = 0;
    HCRYPTKEY publicKey = 0;
    HCRYPTHASH hash = 0;
    EXPECT_TRUE(CryptAcquireContextW(&context, nullptr, MS_ENHANCED_PROV_W, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));
    EXPECT_TRUE(CryptImportPublicKeyInfo(context, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING,
                                         &signer->pCertInfo->SubjectPublicKeyInfo, &publicKey));
    EXPECT_TRUE(CryptCreateHash(context, CALG_SHA1, 0, 0, &hash));
    // Sets the digest directly instead of hashing data, so the signature is checked against
    // kDigest itself.
    EXPECT_TRUE(CryptSetHashParam(hash, HP_HASHVAL, reinterpret_cast<const BYTE*>(kDigest.data()), 0));
    // 0 means that the signature holds. A session key of 0 stands for a MIC that was not
    // encrypted.
    const DWORD result = VerifyMic(hash, publicKey, mic, sessionKey);
    CryptDestroyHash(hash);
    CryptDestroyKey(publicKey);
    CryptReleaseContext(context, 0);
    return result;
  }

  std::string folder_;
  std::string source_;
  PCCERT_CONTEXT originator_ = nullptr;
  PCCERT_CONTEXT signerCertificate_ = nullptr;
  std::vector<PCCERT_CONTEXT> recipients_;
  // Borrowed from the contexts in recipients_, so these entries are not freed on their own.
  std::vector<PCERT_INFO> recipientInfos_;
  SigningContext* signer_ = nullptr;
  HCRYPTPROV sessionContext_ = 0;
  HCRYPTKEY sessionKey_ = 0;
  BinaryData digest_;
};

// A written header block parsed back, with the file left at the body.
struct ParsedBack {
  // The written block does not include its end line, so the constructor adds it. The body behind
  // it shows whether the parser stops exactly after that line and takes nothing more.
  explicit ParsedBack(const BinaryData& written) : bytes(BytesOf(written) + kHeaderEndMarker + kBody) {
    result = ParseFileHeader(header, bytes.file);
    // Must follow the parsing: it reads on from wherever ParseFileHeader left the shared file
    // position.
    rest = bytes.Rest();
  }
  test::OpenBytes bytes;
  FileHeader header;
  BOOL result;
  std::string rest;
};

std::string DerOf(PCCERT_CONTEXT c) { return BytesOf(c->pbCertEncoded, c->cbCertEncoded); }

TEST_F(WriteFileHeaderTest, EachModeParsesBackToTheWrittenValues) {
  struct _stat64i32 status;
  ASSERT_EQ(_stat64i32(source_.c_str(), &status), 0);
  const DWORD attributes = GetFileAttributesA(source_.c_str());
  // Each mode appears once plain and once compressed, and the encrypting modes with both one and
  // three recipients, so a fault in repeated recipient rows is told apart from one in a single
  // row.
  const struct {
    DWORD mode;
    bool compressed;
    size_t recipients;
  } cases[] = {
      {KVARCHIVE_MODE_SIGNED, false, 0},
      {KVARCHIVE_MODE_SIGNED, true, 0},
      {KVARCHIVE_MODE_ENCRYPTED, false, 1},
      {KVARCHIVE_MODE_ENCRYPTED, true, 3},
      {KVARCHIVE_MODE_SIGNED_AND_ENCRYPTED, false, 3},
      {KVARCHIVE_MODE_SIGNED_AND_ENCRYPTED, true, 1},
  };
  for (const auto& c : cases) {
    const std::string label = "mode " + std::to_string(c.mode) + (c.compressed ? " compressed, " : ", ") +
                              std::to_string(c.recipients) + " recipients";
    BinaryData written;
    ASSERT_EQ(WriteFileHeader(Source(c.mode, c.compressed, c.recipients), written), 0u) << label;
    ParsedBack p(written);
    ASSERT_EQ(p.result, TRUE) << label;
    EXPECT_EQ(p.rest, kBody) << label;
    const FileHeader& h = p.header;
    const bool encrypted = c.mode != KVARCHIVE_MODE_SIGNED;
    const bool signs = c.mode != KVARCHIVE_MODE_ENCRYPTED;
    EXPECT_EQ(h.section->kind, !signs      ? kSectionEncrypted
                               : encrypted ? kSectionEncryptedSigned
                                           : kSectionSignedOnly)
        << label;
    EXPECT_EQ(h.section->compressed, c.compressed ? 1 : 0) << label;
    EXPECT_EQ(h.modifiedTime, static_cast<uint32_t>(kSourceTime)) << label;
    EXPECT_EQ(h.permissions, status.st_mode) << label;
    EXPECT_EQ(h.attributes, attributes) << label;

    // The written form, field by field, from the values read back.
    test::HeaderFields expected;
    expected.mode = static_cast<int>(c.mode);
    expected.compressed = c.compressed;
    expected.numbers = test::NumericRows(kSourceTime, status.st_mode, attributes);
    expected.originatorCertificate = test::Base64Of(DerOf(originator_));
    // The wrapped keys and the MIC depend on keys made for this run, so their text is taken from
    // what was read back. That they are right is shown separately below, by opening the keys and
    // verifying the signature.
    expected.originatorKey = test::Joined(h.originatorKey.Text());
    expected.signerCertificate = test::Base64Of(DerOf(signerCertificate_));
    expected.mic = h.mic != nullptr ? test::Joined(h.mic->Text()) : "";

    if (encrypted) {
      EXPECT_EQ(h.cipherAlgId, CALG_AES_256) << label;
      EXPECT_EQ(h.keyBits, 256u) << label;
      EXPECT_EQ(BytesOf(h.iv), kIv) << label;
      EXPECT_EQ(BytesOf(h.originatorCertificate), DerOf(originator_)) << label;
      BinaryData key;
      h.originatorKey.CopyTo(key);
      EXPECT_EQ(key.Length(), 128u) << label;  // the modulus length
      ExpectOpensToSessionKey(originator_, key);
      // Fatal, because the loop below counts i down once per node and a surplus node would take
      // the index below 0.
      ASSERT_EQ(h.recipients.Count(), static_cast<int32_t>(c.recipients)) << label;
      // The list runs last recipient first.
      size_t i = c.recipients;
      // The list is a ring closed by its head node, so reaching Head() ends it. With three
      // recipients i takes the values 2, 1 and 0.
      for (auto* node = h.recipients.First(); node != h.recipients.Head(); node = node->next) {
        const PCERT_INFO info = recipients_[--i]->pCertInfo;
        BinaryData issuer;
        BinaryData serial;
        ParseRecipientId(test::Joined(node->value.IdentifierText()).c_str(), issuer, serial);
        EXPECT_EQ(BytesOf(issuer), BytesOf(info->Issuer.pbData, info->Issuer.cbData)) << label << " " << i;
        CRYPT_INTEGER_BLOB blob{serial.Length(), serial.Data()};
        // Compares the serial numbers as integers, so leading zero bytes that do not change the
        // value make no difference.
        EXPECT_TRUE(CertCompareIntegerBlob(&blob, &info->SerialNumber)) << label << " " << i;
        Base64Value wrapped;
        // A recipient's key text is decoded with FillReversed, while the MIC below uses plain
        // Fill. ExpectOpensToSessionKey needs the bytes in CryptoAPI order.
        ASSERT_EQ(wrapped.FillReversed(node->value.WrappedKeyText()), 1);
        wrapped.CopyTo(key);
        ExpectOpensToSessionKey(recipients_[i], key);
        // Inserting at the front undoes the reversed list order: visiting 2, 1, 0 leaves the
        // expected rows as 0, 1, 2, the order in which they were written.
        expected.recipients.insert(expected.recipients.begin(), {test::Joined(node->value.IdentifierText()),
                                                                 test::Joined(node->value.WrappedKeyText())});
      }
    }
    if (signs) {
      EXPECT_EQ(BytesOf(h.signerCertificate), DerOf(signerCertificate_)) << label;
      // Fatal, because h.mic is dereferenced from here on.
      ASSERT_TRUE(h.HasMic()) << label;
      EXPECT_STREQ(h.mic->hashName.Get(), "SHA1");
      EXPECT_STREQ(h.mic->signatureName.Get(), "RSA");
      Base64Value mic;
      ASSERT_EQ(mic.Fill(h.mic->Text()), 1);
      BinaryData micBytes;
      mic.CopyTo(micBytes);
      // Signed and encrypted, the signature of 128 bytes is padded to the next AES block.
      EXPECT_EQ(micBytes.Length(), encrypted ? 144u : 128u) << label;
      EXPECT_EQ(VerifyWrittenMic(signerCertificate_, micBytes, encrypted ? sessionKey_ : 0), 0u) << label;
    }
    // The last check compares the whole block byte for byte, which also catches wrong row order,
    // spacing or line breaks that a parser might tolerate.
    EXPECT_EQ(BytesOf(written), expected.Block()) << label;
  }
}

TEST_F(WriteFileHeaderTest, EmptyContentAndAnUnreadableSourceLeaveTheirRowsOut) {
  for (DWORD mode : {KVARCHIVE_MODE_SIGNED, KVARCHIVE_MODE_SIGNED_AND_ENCRYPTED}) {
    // One recipient is passed in both modes; the signed mode has to ignore it, as the count of 0
    // at the end of the loop shows.
    FileHeaderSource s = Source(mode, false, 1);
    BinaryData empty;
    s.digest = &empty;  // content of 0 bytes: no digest, no MIC-Info
    const std::string missing = folder_ + "/missing.txt";
    s.sourcePath = missing.c_str();
    BinaryData written;
    ASSERT_EQ(WriteFileHeader(s, written), 0u) << mode;
    const std::string text = BytesOf(written);
    EXPECT_EQ(text.find("MIC-Info"), std::string::npos) << mode;
    // Three spaces after the colon set the numeric rows apart, so other rows such as "DEK-Info: "
    // with a single space do not match.
    EXPECT_EQ(text.find("-Info:   "), std::string::npos) << mode;  // no numeric rows
    ParsedBack p(written);
    ASSERT_EQ(p.result, TRUE) << mode;
    EXPECT_EQ(p.rest, kBody) << mode;
    EXPECT_FALSE(p.header.HasMic()) << mode;
    EXPECT_EQ(p.header.modifiedTime, 0u);
    EXPECT_EQ(p.header.recipients.Count(), mode == KVARCHIVE_MODE_SIGNED ? 0 : 1) << mode;
  }
}

TEST_F(WriteFileHeaderTest, AFailingStepEndsTheHeaderWithItsCode) {
  // Two kinds of outcome: a failed CryptExportKey or CryptSignHash hands its own error on, while a
  // failed CryptGetKeyParam or CryptEncrypt is replaced by a code of the archive format.
  const struct {
    DWORD mode;
    const char* function;  // made to fail once
    DWORD error;
    DWORD code;
  } cases[] = {
      {KVARCHIVE_MODE_ENCRYPTED, "CryptGetKeyParam", NTE_BAD_KEY, KVARCHIVE_E_DEK_INFO},
      {KVARCHIVE_MODE_ENCRYPTED, "CryptExportKey", NTE_BAD_KEY_STATE, NTE_BAD_KEY_STATE},
      {KVARCHIVE_MODE_SIGNED, "CryptSignHash", NTE_BAD_KEYSET, NTE_BAD_KEYSET},
      {KVARCHIVE_MODE_SIGNED_AND_ENCRYPTED, "CryptEncrypt", NTE_BAD_DATA, KVARCHIVE_E_ENCRYPT_SIGNATURE},
  };
  for (const auto& c : cases) {
    // Armed before Source is called, which is fine because Source just fills in a struct and makes
    // no CryptoAPI call that could use up the failure.
    ASSERT_TRUE(KvTestFailNextCalls(c.function, 1, c.error)) << c.function;
    BinaryData written;
    EXPECT_EQ(WriteFileHeader(Source(c.mode, false, 1), written), c.code) << c.function;
    // Disarms a failure that was not used up, so that it cannot spill into the next case.
    KvTestResetControls();
  }
  // Without the mode's key material nothing is written.
  FileHeaderSource noOriginator = Source(KVARCHIVE_MODE_ENCRYPTED, false, 1);
  noOriginator.originatorCertificate = nullptr;
  FileHeaderSource noSigner = Source(KVARCHIVE_MODE_SIGNED, false, 0);
  noSigner.signer = nullptr;
  for (const FileHeaderSource& s : {noOriginator, noSigner}) {
    BinaryData written;
    EXPECT_EQ(WriteFileHeader(s, written), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // The missing material has to be noticed before any row is put into the output.
    EXPECT_EQ(written.Length(), 0u);
  }
}

TEST_F(WriteFileHeaderTest, AnRsa8192KeysValuesAreKeptWhole) {
  // One 8192-bit certificate in every role: wrapped keys and the signature of 1024 bytes.
  const std::string fixtures = std::string(KV_FIXTURES_DIR) + "/headers/";
  PCCERT_CONTEXT big = nullptr;
  ASSERT_TRUE(KvStoreImportPem((fixtures + "recipient8192.cert.pem").c_str(),
                               (fixtures + "recipient8192.key.pem").c_str(), nullptr, AT_KEYEXCHANGE, nullptr, &big));
  SigningContext bigSigner(big);
  FileHeaderSource s = Source(KVARCHIVE_MODE_SIGNED_AND_ENCRYPTED, true, 0);
  s.originatorCertificate = big;
  s.signerCertificate = big;
  s.signer = &bigSigner;
  // The recipients member is an array of pointers; the address of this local serves as an array of
  // one and has to stay valid until WriteFileHeader returns.
  PCERT_INFO info = big->pCertInfo;
  s.recipients = &info;
  s.recipientCount = 1;
  BinaryData written;
  ASSERT_EQ(WriteFileHeader(s, written), 0u);
  ParsedBack p(written);
  ASSERT_EQ(p.result, TRUE);
  EXPECT_EQ(p.rest, kBody);
  const FileHeader& h = p.header;
  // 8192 bits are 1024 bytes.
  EXPECT_EQ(h.originatorKey.Length(), 1024u);
  BinaryData key;
  h.originatorKey.CopyTo(key);
  ExpectOpensToSessionKey(big, key);
  ASSERT_EQ(h.recipients.Count(), 1);
  const Recipient& entry = h.recipients.First()->value;
  // The entry keeps its key as Base64 text, which is longer than the key: 1024 bytes take 1368
  // characters. Decoding it below gives the 1024 bytes back.
  EXPECT_GT(entry.wrappedKey.Length(), 1024u);
  Base64Value wrapped;
  ASSERT_EQ(wrapped.FillReversed(entry.WrappedKeyText()), 1);
  EXPECT_EQ(wrapped.Length(), 1024u);
  wrapped.CopyTo(key);
  ExpectOpensToSessionKey(big, key);
  EXPECT_EQ(BytesOf(h.signerCertificate), DerOf(big));
  Base64Value mic;
  ASSERT_EQ(mic.Fill(h.mic->Text()), 1);
  BinaryData micBytes;
  mic.CopyTo(micBytes);
  EXPECT_EQ(micBytes.Length(), 1040u);  // 1024 bytes padded to the AES block
  EXPECT_EQ(VerifyWrittenMic(big, micBytes, sessionKey_), 0u);
  CertFreeCertificateContext(big);
}

}  // namespace
}  // namespace kv
