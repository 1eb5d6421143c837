// The encoder's copies of its creation records: deep copies of the recipients' certificate
// information, and the references it takes on the caller's certificates and contexts.
#include "encode/parameter_copies.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Gives an empty string for a null pointer whatever n says, so an absent blob can be compared like
// any other. Callers pass the copy's own cbData, which makes a wrong length fail the comparison as
// well as wrong bytes.
std::string BytesOf(const BYTE* data, DWORD n) { return data == nullptr ? std::string() : std::string(data, data + n); }

// A CERT_INFO whose every field the copy must carry, in buffers the test owns and can overwrite.
struct SourceInfo {
  // The buffers below are initialised before this body runs, so their data pointers are valid
  // here. They point into this very object: a copied SourceInfo would still refer to the first
  // one's buffers, so the tests use it in place.
  SourceInfo() {
    std::memset(&info, 0, sizeof info);
    info.dwVersion = CERT_V3;
    info.SerialNumber = {static_cast<DWORD>(serial.size()), serial.data()};
    info.SignatureAlgorithm.pszObjId = signatureOid.data();
    info.SignatureAlgorithm.Parameters = {static_cast<DWORD>(parameters.size()), parameters.data()};
    info.Issuer = {static_cast<DWORD>(issuer.size()), issuer.data()};
    info.Subject = {static_cast<DWORD>(subject.size()), subject.data()};
    // Validity and the extension below are set to non-zero values so that zeros in the copy prove
    // they were dropped, not merely carried over.
    info.NotBefore = {1, 2};
    info.NotAfter = {3, 4};
    info.SubjectPublicKeyInfo.Algorithm.pszObjId = keyOid.data();
    info.SubjectPublicKeyInfo.PublicKey = {static_cast<DWORD>(publicKey.size()), publicKey.data(), 0};
    // Three unused bits, unlike the key's 0, show that the bit count travels with the blob.
    info.IssuerUniqueId = {static_cast<DWORD>(issuerId.size()), issuerId.data(), 3};
    info.cExtension = 1;
    info.rgExtension = &extension;
  }
  std::vector<BYTE> serial{0x12, 0x8F, 0x00};
  std::string signatureOid = "1.2.840.113549.1.1.11";
  std::vector<BYTE> parameters{0x05, 0x00};
  std::vector<BYTE> issuer{0x30, 0x03, 0x31, 0x01, 0x00};
  std::vector<BYTE> subject{0x30, 0x02, 0x31, 0x00};
  std::string keyOid = "1.2.840.113549.1.1.1";
  std::vector<BYTE> publicKey{0x30, 0x01, 0x02, 0x03};
  std::vector<BYTE> issuerId{0xA0};
  CERT_EXTENSION extension{};
  CERT_INFO info;
};

TEST(EncoderRecordsTest, CertInfoIsCopiedDeeplyWithoutValidityOrExtensions) {
  SourceInfo source;
  PCERT_INFO copy = kv::CopyCertInfo(source.info);
  ASSERT_NE(copy, nullptr);
  // Overwriting the caller's buffers leaves the copy as it was.
  const std::vector<BYTE> serial = source.serial, issuer = source.issuer, publicKey = source.publicKey;
  // Same-length overwrites keep each buffer where it is, so a copy that shared a pointer would now
  // read 0xEE.
  for (auto* bytes : {&source.serial, &source.issuer, &source.subject, &source.publicKey, &source.parameters})
    std::memset(bytes->data(), 0xEE, bytes->size());
  source.signatureOid.assign(source.signatureOid.size(), 'x');

  EXPECT_EQ(copy->dwVersion, static_cast<DWORD>(CERT_V3));
  EXPECT_EQ(BytesOf(copy->SerialNumber.pbData, copy->SerialNumber.cbData), BytesOf(serial.data(), 3));
  EXPECT_STREQ(copy->SignatureAlgorithm.pszObjId, "1.2.840.113549.1.1.11");
  // The length is given because the bytes contain a zero: built from the literal alone, the string
  // would stop after 0x05.
  EXPECT_EQ(BytesOf(copy->SignatureAlgorithm.Parameters.pbData, copy->SignatureAlgorithm.Parameters.cbData),
            std::string("\x05\x00", 2));
  EXPECT_EQ(BytesOf(copy->Issuer.pbData, copy->Issuer.cbData), BytesOf(issuer.data(), 5));
  EXPECT_EQ(BytesOf(copy->Subject.pbData, copy->Subject.cbData), std::string("\x30\x02\x31\x00", 4));
  EXPECT_STREQ(copy->SubjectPublicKeyInfo.Algorithm.pszObjId, "1.2.840.113549.1.1.1");
  // The source's key algorithm has no parameters, as the memset left them null, and the copy must
  // keep that.
  EXPECT_EQ(copy->SubjectPublicKeyInfo.Algorithm.Parameters.pbData, nullptr);
  EXPECT_EQ(BytesOf(copy->SubjectPublicKeyInfo.PublicKey.pbData, copy->SubjectPublicKeyInfo.PublicKey.cbData),
            BytesOf(publicKey.data(), 4));
  EXPECT_EQ(copy->IssuerUniqueId.cbData, 1u);
  EXPECT_EQ(copy->IssuerUniqueId.cUnusedBits, 3u);
  EXPECT_EQ(copy->SubjectUniqueId.pbData, nullptr);
  EXPECT_EQ(copy->NotBefore.dwLowDateTime, 0u);
  EXPECT_EQ(copy->NotAfter.dwHighDateTime, 0u);
  EXPECT_EQ(copy->cExtension, 0u);
  EXPECT_EQ(copy->rgExtension, nullptr);
  kv::FreeCertInfo(copy);
}

TEST(EncoderRecordsTest, RecipientArrayIsCopiedWithItsNullEntries) {
  SourceInfo first, second;
  // The null stands in the middle so that a copy which skipped it would move the second recipient
  // from index 2 to index 1.
  PCERT_INFO recipients[3] = {&first.info, nullptr, &second.info};
  EncryptionParameters source{};
  source.algorithm = CALG_AES_256;
  source.keyBits = 256;
  source.sessionContext = 77;
  source.recipientCount = 3;
  source.recipients = recipients;
  EncryptionParameters* copy = kv::CopyEncryptionParameters(source);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->algorithm, static_cast<ALG_ID>(CALG_AES_256));
  EXPECT_EQ(copy->keyBits, 256u);
  const HCRYPTPROV session = copy->sessionContext;  // a packed member: read it whole first
  EXPECT_EQ(session, 77u);                          // borrowed as it is
  // Stops the test here if the count is wrong, since the checks below index up to 2.
  ASSERT_EQ(copy->recipientCount, 3u);
  PCERT_INFO* const copied = copy->recipients;
  // The array itself must be new, as well as the records it points to.
  ASSERT_NE(copied, recipients);
  EXPECT_NE(copy->recipients[0], &first.info);
  EXPECT_EQ(copy->recipients[1], nullptr);
  ASSERT_NE(copy->recipients[2], nullptr);
  EXPECT_EQ(BytesOf(copy->recipients[2]->Issuer.pbData, copy->recipients[2]->Issuer.cbData),
            BytesOf(second.issuer.data(), static_cast<DWORD>(second.issuer.size())));
  kv::FreeEncryptionParameters(copy);
}

// The signer copy holds one reference on the caller's context, dropped with the copy.
TEST(EncoderRecordsTest, SignerContextIsReferencedOnceAndReleasedWithTheCopy) {
  HCRYPTPROV context = 0;
  ASSERT_TRUE(CryptAcquireContextW(&context, nullptr, MS_ENHANCED_PROV_W, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));
  SignerParameters source{};
  source.context = context;
  SignerParameters* copy = kv::CopySignerParameters(source);
  ASSERT_NE(copy, nullptr);
  const HCRYPTPROV copied = copy->context;
  EXPECT_EQ(copied, context);
  // The count went to 1 on acquiring and 2 on copying; this release brings it back to 1.
  EXPECT_TRUE(CryptReleaseContext(context, 0));  // the caller's own reference
  BYTE random[4];
  EXPECT_TRUE(CryptGenRandom(context, sizeof random, random));  // the copy's keeps it open
  kv::FreeSignerParameters(copy);
  // Freeing the copy took the count from 1 to 0, so a further release has nothing to drop and
  // fails. A reference leaked by the copy would let it succeed.
  EXPECT_FALSE(CryptReleaseContext(context, 0));
}

}  // namespace
