// Certificate contexts: CERT_INFO filled from certificates the openssl tool made, refused bytes,
// reference counts, properties, names and comparisons.
#include <gtest/gtest.h>
#include <openssl/x509.h>
#include <time.h>

#include <cstring>
#include <string>

#include "cert_test_support.h"

namespace {

using namespace cert_test;

// The certificate's time as FILETIME ticks, from the text `openssl x509 -<field>` prints.
uint64_t ToolTime(const std::string& pem, const char* field) {
  // The tool prints a label, '=' and the date, so parsing starts after the '='. A failed command
  // or an unreadable date gives 0, which then shows up as a mismatch in the caller's comparison.
  std::string output;
  if (RunCommand("openssl x509 -in '" + pem + "' -noout -" + field, &output) != 0) return 0;
  tm parts{};
  if (strptime(output.substr(output.find('=') + 1).c_str(), "%b %d %H:%M:%S %Y", &parts) == nullptr) return 0;
  // timegm reads the parts as UTC, whatever the local time zone. FILETIME counts 100 ns steps from
  // 1601, 11644473600 seconds before the Unix epoch, so Unix time 0 becomes 116444736000000000.
  return (static_cast<uint64_t>(timegm(&parts)) + 11644473600ull) * 10000000ull;
}

// The high half is widened before the shift, because shifting a 32-bit value by 32 is undefined.
uint64_t Ticks(const FILETIME& time) { return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime; }

// The DER of a name as OpenSSL reads it from the certificate.
Bytes OpenSslName(const Bytes& der, bool issuer) {
  // d2i_X509 moves the pointer it is given past what it read, so it gets a copy of the data
  // pointer.
  const unsigned char* at = der.data();
  X509* certificate = d2i_X509(nullptr, &at, static_cast<long>(der.size()));
  if (certificate == nullptr) return {};
  const unsigned char* bytes = nullptr;
  size_t length = 0;
  X509_NAME_get0_der(issuer ? X509_get_issuer_name(certificate) : X509_get_subject_name(certificate), &bytes, &length);
  // The get0 call lends memory owned by the certificate, so the bytes must be copied before
  // X509_free.
  Bytes name(bytes, bytes + length);
  X509_free(certificate);
  return name;
}

// Returns the first extension with this object identifier, or nullptr. The pointer leads into the
// array of `info` and is valid only as long as the context that owns it.
const CERT_EXTENSION* FindExtension(const CERT_INFO& info, const char* oid) {
  for (DWORD i = 0; i < info.cExtension; ++i) {
    if (std::strcmp(info.rgExtension[i].pszObjId, oid) == 0) return &info.rgExtension[i];
  }
  return nullptr;
}

// One key size and serial number to try. The two serial fields hold the same number in opposite
// byte order: 0x8F12 becomes 12 8F, plus a final 00 because DER integers are signed and the top
// bit of 8F is set.
struct ParseCase {
  const char* label;
  unsigned bits;
  const char* serial;       // as openssl takes it
  const char* serial_blob;  // CERT_INFO's bytes, least significant first
};

class CertificateParseTest : public ::testing::TestWithParam<ParseCase> {};

// Builds a certificate with the tool, decodes it through the API and compares the fields with what
// the tool or OpenSSL says about the same bytes, so the expected values do not come from the code
// under test.
TEST_P(CertificateParseTest, FieldsMatchWhatTheToolWrote) {
  const ParseCase& c = GetParam();
  TempDir folder;
  ToolCertificate made;
  ASSERT_TRUE(MakeSelfSigned(folder, "cert", c.bits, c.serial, "/CN=Parse Test/O=Kvarchiv Tests", &made,
                             "-addext 'keyUsage=critical,digitalSignature,keyEncipherment'"));
  ScopedCertificate certificate(CreateContext(made.der));
  ASSERT_NE(certificate.get(), nullptr) << std::hex << GetLastError();
  const CERT_CONTEXT& context = *certificate.get();
  EXPECT_EQ(Bytes(context.pbCertEncoded, context.pbCertEncoded + context.cbCertEncoded), made.der);
  EXPECT_EQ(context.hCertStore, nullptr);

  const CERT_INFO& info = certificate.info();
  EXPECT_EQ(info.dwVersion, CERT_V3);
  EXPECT_EQ(Hex(BytesOf(info.SerialNumber)), Hex(FromHex(c.serial_blob)));
  // This is sha256WithRSAEncryption. MakeSelfSigned names no digest, so the expectation rests on
  // the tool's default.
  EXPECT_STREQ(info.SignatureAlgorithm.pszObjId, "1.2.840.113549.1.1.11");
  // 05 00 is a DER NULL, the parameters that RSA algorithms carry.
  EXPECT_EQ(BytesOf(info.SignatureAlgorithm.Parameters), (Bytes{0x05, 0x00}));
  EXPECT_EQ(BytesOf(info.Issuer), OpenSslName(made.der, true));
  // A self-signed certificate names itself as issuer, so one comparison with OpenSSL covers both
  // names.
  EXPECT_EQ(BytesOf(info.Subject), BytesOf(info.Issuer));
  EXPECT_EQ(Ticks(info.NotBefore), ToolTime(made.pem, "startdate"));
  EXPECT_EQ(Ticks(info.NotAfter), ToolTime(made.pem, "enddate"));
  EXPECT_EQ(info.IssuerUniqueId.cbData, 0u);
  EXPECT_EQ(info.SubjectUniqueId.cbData, 0u);

  // The public key: RSA with NULL parameters, the RSAPublicKey DER the tool writes.
  const std::string rsa_der = folder.File("rsa.der");
  // The helper puts `openssl` before the first command only, so the one after the pipe spells it
  // out. -RSAPublicKey_out writes the bare modulus and exponent without the algorithm wrapper,
  // which is what the certificate's bit string holds.
  ASSERT_TRUE(Openssl("x509 -in '" + made.pem +
                      "' -noout -pubkey | openssl rsa -pubin -RSAPublicKey_out -outform DER -out '" + rsa_der + "'"));
  EXPECT_STREQ(info.SubjectPublicKeyInfo.Algorithm.pszObjId, szOID_RSA_RSA);
  EXPECT_EQ(BytesOf(info.SubjectPublicKeyInfo.Algorithm.Parameters), (Bytes{0x05, 0x00}));
  EXPECT_EQ(BytesOf(info.SubjectPublicKeyInfo.PublicKey), ReadFile(rsa_der));
  EXPECT_EQ(info.SubjectPublicKeyInfo.PublicKey.cUnusedBits, 0u);
  crypt_test::ScopedContext provider;
  ASSERT_TRUE(provider.Open(MS_ENHANCED_PROV_W, PROV_RSA_FULL));
  crypt_test::ScopedKey key;
  // The import takes a non-const pointer, hence the local copy. It is shallow: its pointers still
  // lead into the certificate context.
  CERT_PUBLIC_KEY_INFO public_key = info.SubjectPublicKeyInfo;
  ASSERT_TRUE(CryptImportPublicKeyInfo(provider.get(), X509_ASN_ENCODING, &public_key, key.out()));
  // Importing the key and asking for its length shows that the decoded structure is usable, beyond
  // having matching bytes.
  EXPECT_EQ(crypt_test::KeyParam(key.get(), KP_KEYLEN), c.bits);

  // The key usage the tool was asked for: digitalSignature and keyEncipherment, critical.
  const CERT_EXTENSION* usage = FindExtension(info, szOID_KEY_USAGE);
  ASSERT_NE(usage, nullptr);
  EXPECT_TRUE(usage->fCritical);
  // A BIT STRING of two content bytes: 05 says that five bits are unused, and A0 is binary
  // 10100000, which sets bit 0 (digitalSignature) and bit 2 (keyEncipherment).
  EXPECT_EQ(Bytes(usage->Value.pbData, usage->Value.pbData + usage->Value.cbData), (Bytes{0x03, 0x02, 0x05, 0xA0}));
  EXPECT_NE(FindExtension(info, szOID_SUBJECT_KEY_IDENTIFIER), nullptr);

  // A SHA-1 hash is 20 bytes long. It covers the whole encoded certificate, so it must equal the
  // fingerprint the tool prints.
  BYTE hash[20];
  DWORD size = sizeof hash;
  ASSERT_TRUE(CertGetCertificateContextProperty(certificate.get(), CERT_SHA1_HASH_PROP_ID, hash, &size));
  EXPECT_EQ(Bytes(hash, hash + size), ToolThumbprint(made.pem));
}

// The serials cover both sides of the sign rule: 01 needs no extra byte, while 8F12 and 80 gain a
// 00 at the end. The 80-bit one is wider than a 64-bit integer, so it must be handled as bytes.
INSTANTIATE_TEST_SUITE_P(Keys, CertificateParseTest,
                         ::testing::Values(ParseCase{"Rsa1024OneByteSerial", 1024, "0x01", "01"},
                                           ParseCase{"Rsa2048SerialWithTopBitSet", 2048, "0x8F12", "128F00"},
                                           ParseCase{"Rsa3072SerialOf80Bits", 3072, "0x0123456789ABCDEF0123",
                                                     "2301EFCDAB8967452301"},
                                           ParseCase{"Rsa4096OneByteSerialWithTopBitSet", 4096, "0x80", "8000"}),
                         [](const ::testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.label); });

// One certificate made by the tool for the tests that need any certificate.
class CertificateTest : public ::testing::Test {
 protected:
  // Runs once for the suite, so the key is generated only once. The members are static because the
  // framework builds a new fixture object for each test, and the tests share them, so they must
  // leave the certificate unchanged.
  static void SetUpTestSuite() {
    folder_ = new TempDir;
    made_ = new ToolCertificate;
    ASSERT_TRUE(MakeSelfSigned(*folder_, "any", 1024, "0x2A", "/CN=Any Certificate", made_));
  }
  static void TearDownTestSuite() {
    delete made_;
    delete folder_;
  }
  static TempDir* folder_;
  static ToolCertificate* made_;
};

TempDir* CertificateTest::folder_ = nullptr;
ToolCertificate* CertificateTest::made_ = nullptr;

TEST_F(CertificateTest, BytesThatAreNotACertificateAreRefused) {
  const std::string key_der = folder_->File("key.der");
  // The private key is well-formed DER with an outer SEQUENCE, like a certificate, so it can only
  // be refused by looking at what is inside.
  ASSERT_TRUE(Openssl("pkey -in '" + made_->key + "' -outform DER -out '" + key_der + "'"));
  const Bytes& der = made_->der;
  // The expected error tells how far decoding got: EOD when the bytes end before the announced
  // length, BADTAG when the outer element is no SEQUENCE, CORRUPT when the SEQUENCE is complete
  // but its content is not a certificate's. Four bytes are just the outer tag and length, since a
  // certificate of this size needs the long length form.
  const struct {
    const char* label;
    Bytes bytes;
    DWORD error;
  } cases[] = {
      {"empty", {}, CRYPT_E_ASN1_EOD},
      {"an OCTET STRING", {0x04, 0x03, 0x01, 0x02, 0x03}, CRYPT_E_ASN1_BADTAG},
      {"the first half", Bytes(der.begin(), der.begin() + der.size() / 2), CRYPT_E_ASN1_EOD},
      {"the outer header only", Bytes(der.begin(), der.begin() + 4), CRYPT_E_ASN1_EOD},
      {"a SEQUENCE of an INTEGER", {0x30, 0x03, 0x02, 0x01, 0x01}, CRYPT_E_ASN1_CORRUPT},
      {"a private key", ReadFile(key_der), CRYPT_E_ASN1_CORRUPT},
  };
  for (const auto& c : cases) {
    // Clearing the error first keeps the code left by the previous case from satisfying the check.
    SetLastError(0);
    PCCERT_CONTEXT context = CreateContext(c.bytes);
    EXPECT_EQ(context, nullptr) << c.label;
    EXPECT_EQ(GetLastError(), c.error) << c.label;
    // Normally a null pointer, which the call accepts. It matters when a case wrongly succeeds, as
    // the context would leak otherwise.
    CertFreeCertificateContext(context);
  }
  // The bytes are a good certificate here, so only the encoding type, which lacks
  // X509_ASN_ENCODING, can be the reason for the refusal.
  EXPECT_EQ(CertCreateCertificateContext(PKCS_7_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size())), nullptr);
  EXPECT_EQ(GetLastError(), E_INVALIDARG);
}

TEST_F(CertificateTest, BytesAfterTheCertificateAreNotPartOfIt) {
  Bytes longer = made_->der;
  longer.push_back(0xAA);
  ScopedCertificate certificate(CreateContext(longer));
  ASSERT_NE(certificate.get(), nullptr);
  // The length comes from the certificate's outer SEQUENCE and not from the size passed in, so the
  // extra AA is left out.
  EXPECT_EQ(certificate.get()->cbCertEncoded, made_->der.size());
}

TEST_F(CertificateTest, ReferencesKeepTheContextUntilTheLastFree) {
  PCCERT_CONTEXT context = CreateContext(made_->der);
  ASSERT_NE(context, nullptr);
  // Duplicating returns the same pointer with one more reference, so two frees are now owed.
  PCCERT_CONTEXT duplicate = CertDuplicateCertificateContext(context);
  EXPECT_EQ(duplicate, context);
  EXPECT_TRUE(CertFreeCertificateContext(context));
  wchar_t name[64];
  // Reading the name after the first free shows that the remaining reference keeps the context
  // alive. The count includes the terminator: 15 characters and 1.
  EXPECT_EQ(CertGetNameStringW(duplicate, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name, 64), 16u);
  EXPECT_STREQ(name, L"Any Certificate");
  EXPECT_TRUE(CertFreeCertificateContext(duplicate));
  // Gone now: the pointer is refused instead of followed.
  EXPECT_FALSE(CertFreeCertificateContext(duplicate));
  EXPECT_EQ(GetLastError(), E_INVALIDARG);
  // Null is accepted by both calls: freeing it succeeds and duplicating it gives null.
  EXPECT_TRUE(CertFreeCertificateContext(nullptr));
  EXPECT_EQ(CertDuplicateCertificateContext(nullptr), nullptr);
}

TEST_F(CertificateTest, KeyProviderInformationRoundTrips) {
  ScopedCertificate certificate(CreateContext(made_->der));
  ASSERT_NE(certificate.get(), nullptr);
  DWORD size = 0;
  EXPECT_FALSE(CertGetCertificateContextProperty(certificate.get(), CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size));
  EXPECT_EQ(GetLastError(), CRYPT_E_NOT_FOUND);

  BYTE parameter_bytes[] = {1, 2, 3};
  // 7 and 9 only need to come back unchanged in dwParam and dwFlags. Their being different reveals
  // swapped fields.
  CRYPT_KEY_PROV_PARAM parameter{7, parameter_bytes, sizeof parameter_bytes, 9};
  CRYPT_KEY_PROV_INFO info{};
  // The structure has non-const string pointers, hence the casts. The ä checks that characters
  // outside ASCII survive.
  info.pwszContainerName = const_cast<wchar_t*>(L"container ä");
  info.pwszProvName = const_cast<wchar_t*>(MS_ENHANCED_PROV_W);
  info.dwProvType = PROV_RSA_FULL;
  info.dwFlags = CRYPT_SILENT;
  info.cProvParam = 1;
  info.rgProvParam = &parameter;
  info.dwKeySpec = AT_SIGNATURE;
  ASSERT_TRUE(CertSetCertificateContextProperty(certificate.get(), CERT_KEY_PROV_INFO_PROP_ID, 0, &info));

  // With a null buffer the call only reports the size needed, which includes the strings and
  // parameter data behind the structure.
  ASSERT_TRUE(CertGetCertificateContextProperty(certificate.get(), CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size));
  // Elements of uint64_t give the buffer the alignment the structure's pointers need. The division
  // rounds up: 100 bytes take 13 elements, or 104 bytes.
  std::vector<uint64_t> buffer(size / 8 + 1);
  // One byte too few must fail and write the needed size back, so a separate variable is passed
  // and `size` stays intact for the real read.
  DWORD small = size - 1;
  EXPECT_FALSE(CertGetCertificateContextProperty(certificate.get(), CERT_KEY_PROV_INFO_PROP_ID, buffer.data(), &small));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
  EXPECT_EQ(small, size);
  ASSERT_TRUE(CertGetCertificateContextProperty(certificate.get(), CERT_KEY_PROV_INFO_PROP_ID, buffer.data(), &size));
  const auto* read = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(buffer.data());
  EXPECT_STREQ(read->pwszContainerName, L"container ä");
  EXPECT_STREQ(read->pwszProvName, MS_ENHANCED_PROV_W);
  EXPECT_EQ(read->dwProvType, PROV_RSA_FULL);
  EXPECT_EQ(read->dwFlags, CRYPT_SILENT);
  EXPECT_EQ(read->dwKeySpec, AT_SIGNATURE);
  ASSERT_EQ(read->cProvParam, 1u);
  EXPECT_EQ(read->rgProvParam[0].dwParam, 7u);
  EXPECT_EQ(read->rgProvParam[0].dwFlags, 9u);
  EXPECT_EQ(Bytes(read->rgProvParam[0].pbData, read->rgProvParam[0].pbData + read->rgProvParam[0].cbData),
            (Bytes{1, 2, 3}));
  // The record points into the caller's buffer only.
  const auto* begin = reinterpret_cast<const uint8_t*>(buffer.data());
  const auto* text = reinterpret_cast<const uint8_t*>(read->pwszProvName);
  // The provider name must lie inside the returned bytes, not in the literal or the context's own
  // memory. It is strictly after `begin` because the structure itself comes first.
  EXPECT_TRUE(text > begin && text < begin + size);

  // Setting the property to null removes it, after which a query fails as it did before the first
  // set.
  ASSERT_TRUE(CertSetCertificateContextProperty(certificate.get(), CERT_KEY_PROV_INFO_PROP_ID, 0, nullptr));
  EXPECT_FALSE(CertGetCertificateContextProperty(certificate.get(), CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size));
  EXPECT_EQ(GetLastError(), CRYPT_E_NOT_FOUND);
}

TEST_F(CertificateTest, OtherPropertiesAreKeptAsBytes) {
  ScopedCertificate certificate(CreateContext(made_->der));
  ASSERT_NE(certificate.get(), nullptr);
  const wchar_t friendly[] = L"My Friendly Name";
  // sizeof counts the terminator too, so the stored bytes form a complete string and the size read
  // back below must match it exactly.
  CRYPT_DATA_BLOB blob{sizeof friendly, reinterpret_cast<BYTE*>(const_cast<wchar_t*>(friendly))};
  ASSERT_TRUE(CertSetCertificateContextProperty(certificate.get(), CERT_FRIENDLY_NAME_PROP_ID, 0, &blob));
  wchar_t name[64];
  CertGetNameStringW(certificate.get(), CERT_NAME_FRIENDLY_DISPLAY_TYPE, 0, nullptr, name, 64);
  EXPECT_STREQ(name, friendly);
  DWORD size = 0;
  ASSERT_TRUE(CertGetCertificateContextProperty(certificate.get(), CERT_FRIENDLY_NAME_PROP_ID, nullptr, &size));
  EXPECT_EQ(size, sizeof friendly);

  // A provider handle cannot be kept as bytes.
  EXPECT_FALSE(CertSetCertificateContextProperty(certificate.get(), 1, 0, &blob));
  // The blob is the one accepted above, so the refusal is due to the property number.
  EXPECT_EQ(GetLastError(), E_INVALIDARG);
}

// Covers which attribute each name type picks, what it falls back to, and how sizes are counted in
// wide and narrow characters.
TEST(CertificateNameTest, DisplayNamesComeFromTheNamesAttributes) {
  TempDir folder;
  ToolCertificate issuer, named, organization_only;
  ASSERT_TRUE(MakeSelfSigned(folder, "ca", 1024, "0x10", "/CN=Test Issuing CA/O=Kvarchiv Tests", &issuer));
  // -utf8 makes the tool read the subject as UTF-8; without it the two umlauts would be taken as
  // separate bytes. The e-mail address is put only in the alternative name, not in the subject.
  ASSERT_TRUE(MakeSelfSigned(folder, "named", 1024, "0x11", "/CN=Jörg Müller/O=Example Org", &named,
                             "-utf8 -addext 'subjectAltName=email:joerg@example.org'"));
  // Issued by another certificate, so that subject and issuer differ and the issuer flag has a
  // visible effect.
  ASSERT_TRUE(MakeIssued(folder, "org", issuer, "0x12", "/O=Only An Organization", &organization_only));
  ScopedCertificate person(CreateContext(named.der));
  ScopedCertificate org(CreateContext(organization_only.der));
  ASSERT_NE(person.get(), nullptr);
  ASSERT_NE(org.get(), nullptr);

  wchar_t wide[64];
  char narrow[64];
  EXPECT_EQ(CertGetNameStringW(person.get(), CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, wide, 64), 12u);
  EXPECT_STREQ(wide, L"Jörg Müller");
  // The narrow name is UTF-8: ö and ü take two bytes each, so 11 characters become 13 bytes, and
  // the terminator makes 14.
  EXPECT_EQ(CertGetNameStringA(person.get(), CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, narrow, 64), 14u);
  EXPECT_STREQ(narrow, "J\xC3\xB6rg M\xC3\xBCller");
  CertGetNameStringW(person.get(), CERT_NAME_EMAIL_TYPE, 0, nullptr, wide, 64);
  EXPECT_STREQ(wide, L"joerg@example.org");
  // For this name type the extra parameter is the object identifier of the wanted attribute.
  CertGetNameStringW(person.get(), CERT_NAME_ATTR_TYPE, 0, const_cast<char*>(szOID_ORGANIZATION_NAME), wide, 64);
  EXPECT_STREQ(wide, L"Example Org");
  // There is no common name in this subject, so the display name falls back to the organization.
  CertGetNameStringW(org.get(), CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, wide, 64);
  EXPECT_STREQ(wide, L"Only An Organization");
  CertGetNameStringW(org.get(), CERT_NAME_SIMPLE_DISPLAY_TYPE, CERT_NAME_ISSUER_FLAG, nullptr, wide, 64);
  EXPECT_STREQ(wide, L"Test Issuing CA");
  // A missing name is an empty string, and the result is 1 for its terminator, not 0.
  EXPECT_EQ(CertGetNameStringW(org.get(), CERT_NAME_EMAIL_TYPE, 0, nullptr, wide, 64), 1u);
  EXPECT_STREQ(wide, L"");

  // Sizes: 0 asks; a small buffer gets the start of the name, without cutting a character.
  EXPECT_EQ(CertGetNameStringW(person.get(), CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, nullptr, 0), 12u);
  EXPECT_EQ(CertGetNameStringW(person.get(), CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, wide, 3), 3u);
  EXPECT_STREQ(wide, L"Jö");
  // ö needs two bytes, and with J and the terminator that makes four, so in three bytes the name
  // stops after J and the result is 2.
  EXPECT_EQ(CertGetNameStringA(person.get(), CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, narrow, 3), 2u);
  EXPECT_STREQ(narrow, "J");
}

// The blobs hold the least significant byte first, so padding sits at the end. In these cases a
// final 00 or FF that only extends the number makes no difference, while the order and value of
// the other bytes do.
TEST(CertificateCompareTest, SerialNumbersCompareAsIntegers) {
  const struct {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"128F00", "128F", true},  // the sign byte of a serial whose top bit is set
      {"01", "010000", true},    // leading zeros, at the end in this byte order
      {"", "00", true},          // zero
      {"01", "02", false},       //
      {"128F", "8F12", false},   // the byte order matters
      {"80FF", "80", true},      // -128 sign-extended
      {"0100", "0001", false},   //
  };
  for (const auto& c : cases) {
    Bytes a = FromHex(c.a), b = FromHex(c.b);
    CRYPT_INTEGER_BLOB blob_a{static_cast<DWORD>(a.size()), a.data()}, blob_b{static_cast<DWORD>(b.size()), b.data()};
    // The call returns a BOOL, which the comparison with FALSE turns into a bool that can be
    // checked against `same`.
    EXPECT_EQ(CertCompareIntegerBlob(&blob_a, &blob_b) != FALSE, c.same) << c.a << " " << c.b;
  }
}

// Three certificates isolate the two parts of the identity: `first` and `second` share the issuer
// but not the serial, while the third repeats the serial and subject of `first` under another
// issuer.
TEST(CertificateCompareTest, CertificatesCompareByIssuerAndSerial) {
  TempDir folder;
  ToolCertificate issuer, other_issuer, first, second, same_serial_elsewhere;
  ASSERT_TRUE(MakeSelfSigned(folder, "ca", 1024, "0x10", "/CN=Compare CA", &issuer));
  ASSERT_TRUE(MakeSelfSigned(folder, "ca2", 1024, "0x10", "/CN=Other CA", &other_issuer));
  ASSERT_TRUE(MakeIssued(folder, "first", issuer, "0x8F12", "/CN=First", &first));
  ASSERT_TRUE(MakeIssued(folder, "second", issuer, "0x8F13", "/CN=Second", &second));
  ASSERT_TRUE(MakeIssued(folder, "elsewhere", other_issuer, "0x8F12", "/CN=First", &same_serial_elsewhere));
  ScopedCertificate a(CreateContext(first.der)), b(CreateContext(second.der)),
      c(CreateContext(same_serial_elsewhere.der));
  ASSERT_TRUE(a.get() && b.get() && c.get());
  // A copy of the structure, so that the serial's length can be changed below without touching the
  // context. The bytes it points to are still the context's.
  CERT_INFO a_info = a.info();
  EXPECT_TRUE(CertCompareCertificate(X509_ASN_ENCODING, &a_info, &a_info));
  EXPECT_FALSE(CertCompareCertificate(X509_ASN_ENCODING, &a_info, b.get()->pCertInfo));
  EXPECT_FALSE(CertCompareCertificate(X509_ASN_ENCODING, &a_info, c.get()->pCertInfo));
  // The serial without its sign byte is the same serial.
  a_info.SerialNumber.cbData = 2;
  // The serial is stored as 12 8F 00, and a length of 2 drops the final 00. The two still match,
  // so the serials are compared as integers here as well.
  EXPECT_TRUE(CertCompareCertificate(X509_ASN_ENCODING, &a_info, a.get()->pCertInfo));
}

}  // namespace
