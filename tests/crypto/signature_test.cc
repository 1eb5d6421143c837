/*
 * Signs SHA-1 digests with a certificate's private key and checks the results in two independent
 * ways, through VerifyMic and with the openssl command-line tool. A digest from Sha1 goes through
 * SignDigest in a SigningContext, and the signature may then go through EncryptSignature under a
 * session key; either result serves as the MIC. Verifier hashes the content afresh, so the signing
 * side shares no hash with the checking side. Forced failures of single CryptoAPI calls cover the
 * error codes and log messages.
 */
#include "crypto/signature.h"

#include <gtest/gtest.h>

#include <string>

#include "format/header_value.h"
#include "keys_test_support.h"
#include "kvarchiv/kvarchiv_codes.h"
#include "kvlog64_capture.h"

namespace kv {
namespace {

using test::Bytes;
using test::BytesOf;
using test::ScopedCertificate;
using test::ScopedContext;
using test::ScopedKey;

const std::string kContent = "The content of a signed file, as it is read from the disk.\n";

// A completed SHA-1 hash of the content in a context that also holds the signer's public key.
class Verifier {
 public:
  Verifier(PCCERT_CONTEXT signer, const std::string& content) : context_(MS_ENHANCED_PROV_W) {
    EXPECT_TRUE(CryptImportPublicKeyInfo(context_.get(), X509_ASN_ENCODING | PKCS_7_ASN_ENCODING,
                                         &signer->pCertInfo->SubjectPublicKeyInfo, publicKey_.out()));
    EXPECT_TRUE(CryptCreateHash(context_.get(), CALG_SHA1, 0, 0, &hash_));
    EXPECT_TRUE(
        CryptHashData(hash_, reinterpret_cast<const BYTE*>(content.data()), static_cast<DWORD>(content.size()), 0));
  }
  // The body runs before the members are destroyed, so the hash is released while its context is
  // still open.
  ~Verifier() { CryptDestroyHash(hash_); }
  // A session key of 0 means that the MIC is the bare signature; otherwise VerifyMic decrypts the
  // MIC with the key first.
  DWORD Verify(const BinaryData& mic, HCRYPTKEY sessionKey = 0) {
    return VerifyMic(hash_, publicKey_.get(), mic, sessionKey);
  }

 private:
  // Declared first so that it is opened before the key is imported into it and closed after the
  // key is destroyed.
  ScopedContext context_;
  ScopedKey publicKey_;
  HCRYPTHASH hash_ = 0;
};

BinaryData Sha1(const std::string& content) {
  ScopedContext context(MS_ENHANCED_PROV_W);
  HCRYPTHASH hash = 0;
  BinaryData digest;
  // The buffer needs its 20 bytes, the length of a SHA-1 digest, before CryptGetHashParam writes
  // into it.
  digest.SetLength(20);
  DWORD size = 20;
  EXPECT_TRUE(CryptCreateHash(context.get(), CALG_SHA1, 0, 0, &hash));
  EXPECT_TRUE(
      CryptHashData(hash, reinterpret_cast<const BYTE*>(content.data()), static_cast<DWORD>(content.size()), 0));
  EXPECT_TRUE(CryptGetHashParam(hash, HP_HASHVAL, digest.Data(), &size, 0));
  CryptDestroyHash(hash);
  return digest;
}

class SignatureTest : public test::StoreTest {
 protected:
  // A fatal failure in here ends just this helper, so callers test HasFatalFailure before they use
  // the certificate.
  void MakeSigner(const std::string& name, unsigned bits, DWORD keySpec, ScopedCertificate& stored,
                  test::ToolCertificate* made = nullptr) {
    StoreCertificate(name, bits, "42", keySpec, stored, made);
  }

  // The MIC-Info value lines of a signature, decoded back by the openssl tool into a file.
  std::string MicFileThroughOpenssl(const BinaryData& mic, const std::string& name) {
    LocalString base64;
    LocalString lines;
    EXPECT_TRUE(base64.SetBase64Of(mic.Data(), mic.Length()));
    EXPECT_TRUE(WrapHeaderValue(lines, base64.Get()));
    std::string text;
    // Undoes the header folding: spaces and line ends go, because openssl's -A option expects the
    // base64 on a single line.
    for (const char* at = lines.Get(); *at != 0; ++at) {
      if (*at != ' ' && *at != '\r' && *at != '\n') text += *at;
    }
    test::WriteFile(folder_.File(name + ".b64"), BytesOf(text));
    std::string log;
    EXPECT_EQ(test::RunCommand("openssl base64 -d -A -in '" + folder_.File(name + ".b64") + "' -out '" +
                                   folder_.File(name + ".bin") + "'",
                               &log),
              0)
        << log;
    return folder_.File(name + ".bin");
  }

  // openssl dgst -sha1 -verify of a signature file over the content.
  bool OpensslVerifies(const test::ToolCertificate& tool, const std::string& signature) {
    test::WriteFile(folder_.File("content"), BytesOf(kContent));
    std::string log;
    const int status = test::RunCommand("openssl dgst -sha1 -verify '" + tool.publicKey + "' -signature '" + signature +
                                            "' '" + folder_.File("content") + "'",
                                        &log);
    // Both the exit status and the printed verdict must agree before the signature counts as
    // verified.
    return status == 0 && log.find("Verified OK") != std::string::npos;
  }
};

TEST_F(SignatureTest, ASignedOnlyMicVerifiesWithTheOpensslTool) {
  test::ToolCertificate tool;
  ScopedCertificate signer;
  MakeSigner("signer", 2048, AT_KEYEXCHANGE, signer, &tool);
  if (HasFatalFailure()) return;
  SigningContext signing(signer.get());
  BinaryData mic;
  ASSERT_EQ(SignDigest(signing, Sha1(kContent), mic), 0u);
  // An RSA signature is as long as the modulus: 2048 bits are 256 bytes.
  EXPECT_EQ(mic.Length(), 256u);
  // CryptSignHash gives the least significant byte first, while openssl reads the most significant
  // first. This check therefore passes only when the MIC already holds the bytes in openssl's
  // order.
  EXPECT_TRUE(OpensslVerifies(tool, MicFileThroughOpenssl(mic, "mic")));
  Verifier verifier(signer.get(), kContent);
  EXPECT_EQ(verifier.Verify(mic), 0u);
}

TEST_F(SignatureTest, ASignedAndEncryptedMicIsPaddedToTheBlockAndOpensWithTheSessionKey) {
  test::ToolCertificate tool;
  ScopedCertificate signer;
  MakeSigner("signer", 2048, AT_KEYEXCHANGE, signer, &tool);
  if (HasFatalFailure()) return;
  SigningContext signing(signer.get());
  BinaryData signature;
  ASSERT_EQ(SignDigest(signing, Sha1(kContent), signature), 0u);
  const struct {
    ALG_ID algorithm;
    DWORD bits;
    size_t block;
    const char* cipher;
    // The 256-byte signature already fills whole blocks, so padding adds one more full block: 256
    // + 8 = 264 for 3DES and 256 + 16 = 272 for AES.
    uint32_t encryptedLength;
  } rows[] = {{CALG_3DES, 0, 8, "des-ede3-cbc", 264},
              {CALG_AES_128, 128, 16, "aes-128-cbc", 272},
              {CALG_AES_256, 256, 16, "aes-256-cbc", 272}};
  ScopedContext context(KORVALD_SYMMETRIC_PROV_W, PROV_KORVALD_SYMMETRIC);
  for (const auto& row : rows) {
    ScopedKey key;
    const Bytes iv = test::Sequence(0x11, row.block);
    ASSERT_TRUE(test::MakeKey(context.get(), row.algorithm, row.bits, iv, key));
    BinaryData mic;
    ASSERT_EQ(EncryptSignature(signature, key.get(), mic), 0u);
    EXPECT_EQ(mic.Length(), row.encryptedLength) << row.cipher;

    const std::string encrypted = MicFileThroughOpenssl(mic, row.cipher);
    const std::string decrypted = folder_.File(std::string(row.cipher) + ".sig");
    std::string log;
    // The tool gets the raw key and IV, so it decrypts without any help from the provider. It also
    // strips the padding, which is why the output must equal the signature exactly.
    ASSERT_EQ(test::RunCommand(std::string("openssl enc -d -") + row.cipher + " -K " +
                                   test::Hex(test::ClearKeyBytes(key.get())) + " -iv " + test::Hex(iv) + " -in '" +
                                   encrypted + "' -out '" + decrypted + "'",
                               &log),
              0)
        << log;
    EXPECT_EQ(test::ReadFile(decrypted), BytesOf(signature)) << row.cipher;
    EXPECT_TRUE(OpensslVerifies(tool, decrypted)) << row.cipher;
    Verifier verifier(signer.get(), kContent);
    // The same key handle has just encrypted the signature, so decryption must start again from
    // the key's IV and not from the last cipher block.
    EXPECT_EQ(verifier.Verify(mic, key.get()), 0u) << row.cipher;
  }
}

TEST_F(SignatureTest, ChangingOneContentByteFailsTheCheck) {
  ScopedCertificate signer;
  MakeSigner("signer", 1024, AT_KEYEXCHANGE, signer);
  if (HasFatalFailure()) return;
  SigningContext signing(signer.get());
  BinaryData signature;
  ASSERT_EQ(SignDigest(signing, Sha1(kContent), signature), 0u);
  ScopedContext context(kvtest::kAesProviderName, kvtest::kAesProviderType);
  ScopedKey key;
  ASSERT_TRUE(test::MakeKey(context.get(), CALG_AES_128, 128, test::Sequence(0, 16), key));
  BinaryData encrypted;
  ASSERT_EQ(EncryptSignature(signature, key.get(), encrypted), 0u);
  // The first, a middle and the last byte, so that content left out of the hash at either end
  // would show.
  for (size_t at : {size_t{0}, kContent.size() / 2, kContent.size() - 1}) {
    std::string changed = kContent;
    changed[at] ^= 0x01;
    Verifier plain(signer.get(), changed);
    EXPECT_EQ(plain.Verify(signature), NTE_BAD_SIGNATURE) << at;
    Verifier withKey(signer.get(), changed);
    // The MIC itself is intact and still decrypts, so the result is the same bad-signature code as
    // for the bare signature.
    EXPECT_EQ(withKey.Verify(encrypted, key.get()), NTE_BAD_SIGNATURE) << at;
  }
  // The counterpart: the same encrypted MIC passes with the original content, so the failures
  // above come from the changed byte.
  Verifier unchanged(signer.get(), kContent);
  EXPECT_EQ(unchanged.Verify(encrypted, key.get()), 0u);
}

TEST_F(SignatureTest, TheSigningContextIsOpenedOnceWithTheCertificatesKeySpec) {
  for (DWORD keySpec : {DWORD{AT_KEYEXCHANGE}, DWORD{AT_SIGNATURE}}) {
    ScopedCertificate signer;
    // The key spec goes into the name to keep the two certificates of this loop apart.
    MakeSigner("spec" + std::to_string(keySpec), 1024, keySpec, signer);
    if (HasFatalFailure()) return;
    SigningContext signing(signer.get());
    BinaryData first;
    ASSERT_EQ(SignDigest(signing, Sha1(kContent), first), 0u);
    EXPECT_EQ(signing.keySpec(), keySpec);
    // Taken after the first signature, as the value that later signatures must leave unchanged.
    const HCRYPTPROV opened = signing.context();
    // Every later file signs in the same context: no container is opened again.
    const BinaryData digest = Sha1("another file");
    // The digest is computed before this line because Sha1 opens a context of its own, which the
    // forced failures would hit.
    ASSERT_TRUE(KvTestFailNextCalls("CryptAcquireContext", 10, NTE_KEYSET_NOT_DEF));
    BinaryData second;
    ASSERT_EQ(SignDigest(signing, digest, second), 0u);
    EXPECT_EQ(signing.context(), opened);
    // Must come before the Verifier, which opens a context too.
    KvTestResetControls();
    Verifier verifier(signer.get(), "another file");
    EXPECT_EQ(verifier.Verify(second), 0u);
  }
}

TEST_F(SignatureTest, FailuresGiveTheirCodesAndMessages) {
  test::ToolCertificate tool;
  ASSERT_TRUE(test::MakeToolCertificate(folder_, "keyless", 1024, "9", tool));
  // Loaded straight from the DER file instead of through MakeSigner, so no private key is tied to
  // it and signing has to fail.
  ScopedCertificate keyless(tool.der);
  {
    SigningContext signing(keyless.get());
    KVLogCapture log;
    // Starts with three bytes so that the zero length below shows that a failed signing empties
    // the output.
    BinaryData mic("old");
    EXPECT_NE(SignDigest(signing, Sha1(kContent), mic), 0u);
    EXPECT_EQ(log.Count(78, KVLOG_ERROR), 1u);
    EXPECT_EQ(mic.Length(), 0u);
  }
  ScopedCertificate signer;
  MakeSigner("signer", 1024, AT_KEYEXCHANGE, signer);
  if (HasFatalFailure()) return;
  const struct {
    const char* function;
    unsigned message;
  } rows[] = {{"CryptCreateHash", 58}, {"CryptSetHashParam", 80}, {"CryptSignHash", 79}};
  SigningContext signing(signer.get());
  // Computed once before any failure is armed: Sha1 itself calls CryptCreateHash and would use up
  // the first row's failure.
  const BinaryData digest = Sha1(kContent);
  for (const auto& row : rows) {
    KvTestResetControls();
    ASSERT_TRUE(KvTestFailNextCalls(row.function, 1, NTE_FAIL));
    KVLogCapture log;
    BinaryData mic;
    EXPECT_EQ(SignDigest(signing, digest, mic), NTE_FAIL) << row.function;
    EXPECT_EQ(log.Count(row.message, KVLOG_ERROR), 1u) << row.function;
  }
  KvTestResetControls();
  ScopedContext context(kvtest::kAesProviderName, kvtest::kAesProviderType);
  ScopedKey key;
  ASSERT_TRUE(test::MakeKey(context.get(), CALG_AES_128, 128, test::Sequence(0, 16), key));
  // Filler as long as a signature by a 1024-bit key; its content doesn't matter because both calls
  // below fail.
  const BinaryData signature(Bytes(128, 7).data(), 128);
  BinaryData out;
  ASSERT_TRUE(KvTestFailNextCalls("CryptEncrypt", 1, NTE_BAD_KEY));
  // Unlike SignDigest, which passes the provider's code on, EncryptSignature replaces NTE_BAD_KEY
  // with its own code.
  EXPECT_EQ(EncryptSignature(signature, key.get(), out), KVARCHIVE_E_ENCRYPT_SIGNATURE);
  // A count of zero leaves no failure armed, so the next error comes from the zero key handle.
  ASSERT_TRUE(KvTestFailNextCalls("CryptEncrypt", 0, 0));
  EXPECT_EQ(EncryptSignature(signature, 0, out), KVARCHIVE_E_ENCRYPT_SIGNATURE);
}

}  // namespace
}  // namespace kv
