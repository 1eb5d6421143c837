/*
 * Checks the text form of a recipient identifier, which is the Base64 of the certificate's encoded
 * issuer, a comma and the serial in decimal. The fixture tests make real certificates, put them in
 * a memory store, turn issuer and serial into text, parse that back and look the certificate up
 * with the parsed bytes. The remaining tests feed hand-written text or blobs straight to the two
 * functions. Serials are compared in CryptoAPI order, least significant byte first.
 */
#include "crypto/recipient_id.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/evp.h>

#include "keys_test_support.h"

namespace kv {
namespace {

using test::Bytes;
using test::BytesOf;
using test::ScopedCertificate;

std::string Base64(const Bytes& bytes) {
  // Four characters per started group of three bytes, plus the terminating zero that
  // EVP_EncodeBlock writes but does not count. Two bytes give 4 * 1 + 1 = 5, cut to 4 afterwards.
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes.data(), static_cast<int>(bytes.size()));
  text.resize(static_cast<size_t>(n));
  return text;
}

Bytes IssuerOf(PCCERT_CONTEXT certificate) {
  const CERT_NAME_BLOB& issuer = certificate->pCertInfo->Issuer;
  return Bytes(issuer.pbData, issuer.pbData + issuer.cbData);
}

// Certificates made by the openssl tool, put in a memory store to be found by identifier.
class RecipientIdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store_ = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
    ASSERT_NE(store_, nullptr);
  }
  void TearDown() override { CertCloseStore(store_, 0); }

  // A certificate with the serial (decimal or 0x hex, as the tool takes it), added to the store.
  void Make(const std::string& name, const std::string& serial, ScopedCertificate& out) {
    test::ToolCertificate made;
    ASSERT_TRUE(test::MakeToolCertificate(folder_, name, 1024, serial, made));
    out.Reset(CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, made.der.data(),
                                           static_cast<DWORD>(made.der.size())));
    ASSERT_NE(out.get(), nullptr);
    // The store takes its own copy, so the caller's holder still frees its context separately.
    ASSERT_TRUE(CertAddCertificateContextToStore(store_, out.get(), CERT_STORE_ADD_ALWAYS, nullptr));
  }

  // The store's certificate with an identifier's issuer and serial, or null.
  PCCERT_CONTEXT Find(const BinaryData& issuer, const BinaryData& serial) {
    CERT_ID id{};
    id.dwIdChoice = CERT_ID_ISSUER_SERIAL_NUMBER;
    id.IssuerSerialNumber.Issuer = {issuer.Length(), const_cast<BYTE*>(issuer.Data())};
    id.IssuerSerialNumber.SerialNumber = {serial.Length(), const_cast<BYTE*>(serial.Data())};
    // A context found here belongs to the caller, who must free it.
    return CertFindCertificateInStore(store_, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, CERT_FIND_CERT_ID, &id,
                                      nullptr);
  }

  test::TempFolder folder_;
  HCERTSTORE store_ = nullptr;
};

TEST_F(RecipientIdTest, SerialNumbersOfAnyLengthRoundTripAndFindTheCertificate) {
  const struct {
    const char* serial;
    const char* digits;
    Bytes parsed;  // CryptoAPI order
  } rows[] = {
      {"36626", "36626", {0x12, 0x8F}},  // DER 00 8F 12: the top bit of 8F needs the sign byte
      {"1", "1", {0x01}},
      {"0x7F", "127", {0x7F}},
      {"0x0123456789ABCDEF0123",
       "5373003642731685151011",
       {0x23, 0x01, 0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01}},
      {"0xF0000000000000000001", "1133367955888714851287041", {0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0xF0}},
  };
  int index = 0;
  for (const auto& row : rows) {
    ScopedCertificate certificate;
    Make("recipient" + std::to_string(index++), row.serial, certificate);
    // A failed ASSERT inside Make returns from Make alone, so the test has to stop itself before
    // it uses a null certificate.
    if (HasFatalFailure()) return;
    LocalString id;
    ASSERT_TRUE(MakeRecipientId(id, certificate.get()->pCertInfo->SerialNumber, certificate.get()->pCertInfo->Issuer));
    EXPECT_EQ(std::string(id.Get()), Base64(IssuerOf(certificate.get())) + "," + row.digits);

    BinaryData issuer;
    BinaryData serial;
    ParseRecipientId(id.Get(), issuer, serial);
    EXPECT_EQ(BytesOf(issuer), IssuerOf(certificate.get()));
    EXPECT_EQ(BytesOf(serial), row.parsed) << row.serial;
    ScopedCertificate found(Find(issuer, serial));
    ASSERT_NE(found.get(), nullptr) << row.serial;
    EXPECT_EQ(found.get()->cbCertEncoded, certificate.get()->cbCertEncoded);
  }
}

TEST_F(RecipientIdTest, AnIdentifierWithoutACommaMatchesNothing) {
  ScopedCertificate certificate;
  Make("only", "1", certificate);
  if (HasFatalFailure()) return;
  LocalString id;
  ASSERT_TRUE(MakeRecipientId(id, certificate.get()->pCertInfo->SerialNumber, certificate.get()->pCertInfo->Issuer));
  std::string text = id.Get();
  text.erase(text.find(','), 1);
  // Filled beforehand so that the zero lengths below prove that parsing clears old contents.
  BinaryData issuer("old");
  BinaryData serial("old");
  ParseRecipientId(text.c_str(), issuer, serial);
  EXPECT_EQ(issuer.Length(), 0u);
  EXPECT_EQ(serial.Length(), 0u);
  EXPECT_EQ(Find(issuer, serial), nullptr);
}

// Spaces and line breaks inside the number are skipped: 3662 and 6 join to 36626, which is 0x8F12
// and so the bytes 12 8F. A sign, a letter or no digits at all leaves the serial empty, but the
// issuer before the comma is still decoded in those rows.
TEST(ParseRecipientId, ReadsTheSerialAcrossValueLinesAndRefusesWhatIsNotADecimalNumber) {
  const struct {
    const char* text;
    Bytes serial;
  } rows[] = {
      {"TUlJ, 3662\r\n 6\r\n", {0x12, 0x8F}},
      {"TUlJ,0", {0x00}},
      {"TUlJ,255", {0xFF}},
      {"TUlJ,256", {0x00, 0x01}},
      {"TUlJ,-5", {}},
      {"TUlJ,12a", {}},
      {"TUlJ,", {}},
  };
  for (const auto& row : rows) {
    BinaryData issuer;
    BinaryData serial;
    ParseRecipientId(row.text, issuer, serial);
    EXPECT_EQ(test::TextOf(issuer), "MII") << row.text;
    EXPECT_EQ(BytesOf(serial), row.serial) << row.text;
  }
}

// The two name bytes are an empty DER sequence, and the serial blob has no data pointer, so its
// zero length must be handled without reading from it.
TEST(MakeRecipientId, AnEmptySerialIsZero) {
  const uint8_t name[] = {0x30, 0x00};
  CERT_NAME_BLOB issuer{sizeof name, const_cast<BYTE*>(name)};
  CRYPT_INTEGER_BLOB serial{0, nullptr};
  LocalString id;
  ASSERT_TRUE(MakeRecipientId(id, serial, issuer));
  EXPECT_STREQ(id.Get(), "MAA=,0");
}

}  // namespace
}  // namespace kv
