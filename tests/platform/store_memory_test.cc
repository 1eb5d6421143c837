// Memory stores: adding by disposition, enumerating, finding by every supported type, deleting,
// archived certificates and closing while contexts are held.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cert_test_support.h"

namespace {

using namespace cert_test;

// Certificates made once by the tool: two issuers, three certificates of the first (two of them
// with the same serial number and different keys), one of the second with the same serial.
class MemoryStoreTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new TempDir;
    made_ = new std::vector<ToolCertificate>(6);
    auto& m = *made_;
    ASSERT_TRUE(MakeSelfSigned(*folder_, "ca", 1024, "0x01", "/CN=Store CA/O=Kvarchiv Tests", &m[kCa]));
    ASSERT_TRUE(MakeSelfSigned(*folder_, "ca2", 1024, "0x01", "/CN=Other CA", &m[kOtherCa]));
    ASSERT_TRUE(MakeIssued(*folder_, "alice", m[kCa], "0x8F12", "/CN=Alice Example/O=Kvarchiv Tests", &m[kAlice]));
    ASSERT_TRUE(MakeIssued(*folder_, "alice2", m[kCa], "0x8F12", "/CN=Alice Renewed", &m[kAliceTwin]));
    ASSERT_TRUE(MakeIssued(*folder_, "bob", m[kCa], "0x0102030405060708090A", "/CN=Bob Example", &m[kBob]));
    ASSERT_TRUE(MakeIssued(*folder_, "carol", m[kOtherCa], "0x8F12", "/CN=Carol Example", &m[kCarol]));
  }
  static void TearDownTestSuite() {
    delete made_;
    delete folder_;
  }
  enum { kCa, kOtherCa, kAlice, kAliceTwin, kBob, kCarol };

  static const Bytes& Der(int which) { return (*made_)[which].der; }

  // Adds certificates in order; the store keeps them.
  static void Fill(HCERTSTORE store, std::initializer_list<int> which) {
    for (int w : which) {
      ASSERT_TRUE(CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, Der(w).data(),
                                                   static_cast<DWORD>(Der(w).size()), CERT_STORE_ADD_ALWAYS, nullptr))
          << std::hex << GetLastError();
    }
  }

  static TempDir* folder_;
  static std::vector<ToolCertificate>* made_;
};

TempDir* MemoryStoreTest::folder_ = nullptr;
std::vector<ToolCertificate>* MemoryStoreTest::made_ = nullptr;

TEST_F(MemoryStoreTest, EnumerationGivesTheStoresContextsInOrder) {
  ScopedStore store(OpenMemoryStore());
  ASSERT_NE(store.get(), nullptr);
  Fill(store.get(), {kAlice, kBob, kCarol});
  std::vector<Bytes> seen;
  PCCERT_CONTEXT context = nullptr;
  while ((context = CertEnumCertificatesInStore(store.get(), context)) != nullptr) {
    EXPECT_EQ(context->hCertStore, store.get());
    seen.emplace_back(context->pbCertEncoded, context->pbCertEncoded + context->cbCertEncoded);
  }
  EXPECT_EQ(GetLastError(), CRYPT_E_NOT_FOUND);
  EXPECT_EQ(seen, (std::vector<Bytes>{Der(kAlice), Der(kBob), Der(kCarol)}));
  EXPECT_EQ(FindAll(store.get(), CERT_FIND_ANY, nullptr), seen);
}

TEST_F(MemoryStoreTest, DispositionsDecideWhatHappensToACertificatePresent) {
  ScopedStore store(OpenMemoryStore());
  ScopedCertificate source(CreateContext(Der(kAlice)));
  ASSERT_NE(source.get(), nullptr);
  SetKeyProvInfo(source.get(), L"first", MS_ENHANCED_PROV_W, PROV_RSA_FULL, AT_KEYEXCHANGE);
  ScopedCertificate added;
  ASSERT_TRUE(CertAddCertificateContextToStore(store.get(), source.get(), CERT_STORE_ADD_NEW, added.out()));
  EXPECT_NE(added.get(), source.get());
  EXPECT_EQ(added.get()->hCertStore, store.get());
  ASSERT_TRUE(KeyProvInfo(added.get()).has_value());  // properties travel with the copy
  EXPECT_EQ(KeyProvInfo(added.get())->container, L"first");

  EXPECT_FALSE(CertAddCertificateContextToStore(store.get(), source.get(), CERT_STORE_ADD_NEW, nullptr));
  EXPECT_EQ(GetLastError(), CRYPT_E_EXISTS);

  ScopedCertificate existing;
  ASSERT_TRUE(CertAddCertificateContextToStore(store.get(), source.get(), CERT_STORE_ADD_USE_EXISTING, existing.out()));
  EXPECT_EQ(existing.get(), added.get());

  SetKeyProvInfo(source.get(), L"second", MS_ENHANCED_PROV_W, PROV_RSA_FULL, AT_SIGNATURE);
  ScopedCertificate replaced;
  ASSERT_TRUE(
      CertAddCertificateContextToStore(store.get(), source.get(), CERT_STORE_ADD_REPLACE_EXISTING, replaced.out()));
  EXPECT_EQ(FindAll(store.get(), CERT_FIND_ANY, nullptr).size(), 1u);
  EXPECT_EQ(KeyProvInfo(replaced.get())->container, L"second");

  ASSERT_TRUE(CertAddCertificateContextToStore(store.get(), source.get(), CERT_STORE_ADD_ALWAYS, nullptr));
  EXPECT_EQ(FindAll(store.get(), CERT_FIND_ANY, nullptr).size(), 2u);
  EXPECT_FALSE(CertAddCertificateContextToStore(store.get(), source.get(), 99, nullptr));
  EXPECT_EQ(GetLastError(), E_INVALIDARG);
}

TEST_F(MemoryStoreTest, CertIdMatchesIssuerBytesAndTheSerialAsAnInteger) {
  ScopedStore store(OpenMemoryStore());
  Fill(store.get(), {kCarol, kAlice, kBob, kAliceTwin, kCa});
  ScopedCertificate alice(CreateContext(Der(kAlice)));
  ScopedCertificate bob(CreateContext(Der(kBob)));
  const CERT_INFO& a = alice.info();
  Bytes padded = BytesOf(a.SerialNumber);  // 12 8F 00
  padded.push_back(0x00);
  padded.push_back(0x00);
  Bytes unsigned_form(padded.begin(), padded.begin() + 2);  // 12 8F, as a recipient identifier gives it
  Bytes other_serial = {0x13, 0x8F, 0x00};
  Bytes other_issuer = BytesOf(ScopedCertificate(CreateContext(Der(kOtherCa))).info().Subject);

  const struct {
    const char* label;
    Bytes issuer;
    Bytes serial;
    std::vector<Bytes> expected;
  } cases[] = {
      {"as stored: both certificates of that issuer and serial, in store order",
       BytesOf(a.Issuer),
       BytesOf(a.SerialNumber),
       {Der(kAlice), Der(kAliceTwin)}},
      {"extra zero bytes", BytesOf(a.Issuer), padded, {Der(kAlice), Der(kAliceTwin)}},
      {"without the sign byte", BytesOf(a.Issuer), unsigned_form, {Der(kAlice), Der(kAliceTwin)}},
      {"another serial", BytesOf(a.Issuer), other_serial, {}},
      {"the same serial of another issuer", other_issuer, BytesOf(a.SerialNumber), {Der(kCarol)}},
      {"a serial longer than 64 bits", BytesOf(bob.info().Issuer), BytesOf(bob.info().SerialNumber), {Der(kBob)}},
  };
  for (const auto& c : cases) {
    Bytes issuer = c.issuer, serial = c.serial;
    CERT_ID id = IssuerSerialId({static_cast<DWORD>(issuer.size()), issuer.data()},
                                {static_cast<DWORD>(serial.size()), serial.data()});
    EXPECT_EQ(FindAll(store.get(), CERT_FIND_CERT_ID, &id), c.expected) << c.label;
  }

  Bytes hash(20);
  DWORD size = 20;
  ASSERT_TRUE(CertGetCertificateContextProperty(bob.get(), CERT_SHA1_HASH_PROP_ID, hash.data(), &size));
  CERT_ID by_hash{};
  by_hash.dwIdChoice = CERT_ID_SHA1_HASH;
  by_hash.HashId = {20, hash.data()};
  EXPECT_EQ(FindAll(store.get(), CERT_FIND_CERT_ID, &by_hash), std::vector<Bytes>{Der(kBob)});
  CRYPT_HASH_BLOB hash_blob{20, hash.data()};
  EXPECT_EQ(FindAll(store.get(), CERT_FIND_SHA1_HASH, &hash_blob), std::vector<Bytes>{Der(kBob)});
  // The subject key identifier the tool wrote into the issuer's certificate.
  ScopedCertificate ca(CreateContext(Der(kCa)));
  const CERT_INFO& b = ca.info();
  const CERT_EXTENSION* key_id = nullptr;
  for (DWORD i = 0; i < b.cExtension; ++i) {
    if (std::string(b.rgExtension[i].pszObjId) == szOID_SUBJECT_KEY_IDENTIFIER) key_id = &b.rgExtension[i];
  }
  ASSERT_NE(key_id, nullptr);
  Bytes identifier(key_id->Value.pbData + 2, key_id->Value.pbData + key_id->Value.cbData);  // inside its OCTET STRING
  CERT_ID by_key{};
  by_key.dwIdChoice = CERT_ID_KEY_IDENTIFIER;
  by_key.KeyId = {static_cast<DWORD>(identifier.size()), identifier.data()};
  EXPECT_EQ(FindAll(store.get(), CERT_FIND_CERT_ID, &by_key), std::vector<Bytes>{Der(kCa)});
}

TEST_F(MemoryStoreTest, OtherFindTypes) {
  ScopedStore store(OpenMemoryStore());
  Fill(store.get(), {kAlice, kBob, kCarol});
  EXPECT_EQ(FindAll(store.get(), CERT_FIND_SUBJECT_STR_A, "alice EXAMPLE"), std::vector<Bytes>{Der(kAlice)});
  EXPECT_EQ(FindAll(store.get(), CERT_FIND_SUBJECT_STR_W, L"EXAMPLE"),
            (std::vector<Bytes>{Der(kAlice), Der(kBob), Der(kCarol)}));
  EXPECT_EQ(FindAll(store.get(), CERT_FIND_SUBJECT_STR_W, L"kvarchiv tests"), std::vector<Bytes>{Der(kAlice)});
  EXPECT_EQ(FindAll(store.get(), CERT_FIND_SUBJECT_STR_W, L"Dave"), std::vector<Bytes>{});
  EXPECT_EQ(FindAll(store.get(), CERT_FIND_ISSUER_STR_W, L"other ca"), std::vector<Bytes>{Der(kCarol)});

  // An existing certificate: the same bytes, whatever context carries them.
  ScopedCertificate outside(CreateContext(Der(kBob)));
  ScopedCertificate found(
      CertFindCertificateInStore(store.get(), X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, outside.get(), nullptr));
  ASSERT_NE(found.get(), nullptr);
  EXPECT_NE(found.get(), outside.get());
  EXPECT_EQ(found.get()->hCertStore, store.get());
  // A subject's issuer and serial (CERT_FIND_SUBJECT_CERT) and a name's bytes.
  EXPECT_EQ(FindAll(store.get(), CERT_FIND_SUBJECT_CERT, outside.get()->pCertInfo), std::vector<Bytes>{Der(kBob)});
  CERT_NAME_BLOB subject = outside.info().Subject;
  EXPECT_EQ(FindAll(store.get(), CERT_FIND_SUBJECT_NAME, &subject), std::vector<Bytes>{Der(kBob)});

  EXPECT_EQ(CertFindCertificateInStore(store.get(), X509_ASN_ENCODING, 0, 0x7FFF0000, nullptr, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), E_INVALIDARG);
  EXPECT_EQ(CertFindCertificateInStore(nullptr, X509_ASN_ENCODING, 0, CERT_FIND_ANY, nullptr, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), E_INVALIDARG);
}

TEST_F(MemoryStoreTest, DeletedCertificatesLeaveTheStore) {
  ScopedStore store(OpenMemoryStore());
  Fill(store.get(), {kAlice, kBob, kCarol});
  PCCERT_CONTEXT bob =
      CertFindCertificateInStore(store.get(), X509_ASN_ENCODING, 0, CERT_FIND_SUBJECT_STR_W, L"Bob", nullptr);
  ASSERT_NE(bob, nullptr);
  // A context kept by the caller outlives the deletion.
  ScopedCertificate kept(CertDuplicateCertificateContext(bob));
  EXPECT_TRUE(CertDeleteCertificateFromStore(bob));
  EXPECT_EQ(FindAll(store.get(), CERT_FIND_ANY, nullptr), (std::vector<Bytes>{Der(kAlice), Der(kCarol)}));
  wchar_t name[32];
  CertGetNameStringW(kept.get(), CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name, 32);
  EXPECT_STREQ(name, L"Bob Example");
  // Not in a store any more, and a context that never was: refused, and freed all the same.
  EXPECT_FALSE(CertDeleteCertificateFromStore(kept.Release()));
  EXPECT_EQ(GetLastError(), E_INVALIDARG);
  EXPECT_FALSE(CertDeleteCertificateFromStore(CreateContext(Der(kBob))));
  EXPECT_EQ(GetLastError(), E_INVALIDARG);
}

TEST_F(MemoryStoreTest, ArchivedCertificatesShowOnlyWhenAsked) {
  HCERTSTORE plain = OpenMemoryStore();
  HCERTSTORE with_archived = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_ENUM_ARCHIVED_FLAG, nullptr);
  ScopedStore close_plain(plain), close_archived(with_archived);
  for (HCERTSTORE store : {plain, with_archived}) {
    Fill(store, {kAlice, kBob});
    PCCERT_CONTEXT alice =
        CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_SUBJECT_STR_W, L"Alice", nullptr);
    ASSERT_NE(alice, nullptr);
    CRYPT_DATA_BLOB none{0, nullptr};
    ASSERT_TRUE(CertSetCertificateContextProperty(alice, CERT_ARCHIVED_PROP_ID, 0, &none));
    CertFreeCertificateContext(alice);
  }
  EXPECT_EQ(FindAll(plain, CERT_FIND_ANY, nullptr), std::vector<Bytes>{Der(kBob)});
  EXPECT_EQ(FindAll(with_archived, CERT_FIND_ANY, nullptr), (std::vector<Bytes>{Der(kAlice), Der(kBob)}));
}

TEST_F(MemoryStoreTest, ContextsOutliveTheirClosedStore) {
  HCERTSTORE store = OpenMemoryStore();
  Fill(store, {kAlice});
  HCERTSTORE second_handle = CertDuplicateStore(store);
  EXPECT_EQ(second_handle, store);
  ScopedCertificate held(CertEnumCertificatesInStore(store, nullptr));
  ASSERT_NE(held.get(), nullptr);
  EXPECT_TRUE(CertCloseStore(store, CERT_CLOSE_STORE_CHECK_FLAG));  // one handle is still open
  EXPECT_FALSE(CertCloseStore(second_handle, CERT_CLOSE_STORE_CHECK_FLAG));
  EXPECT_EQ(GetLastError(), CRYPT_E_PENDING_CLOSE);
  wchar_t name[32];
  CertGetNameStringW(held.get(), CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name, 32);
  EXPECT_STREQ(name, L"Alice Example");
  EXPECT_FALSE(CertCloseStore(store, 0));  // closed for good
  EXPECT_EQ(GetLastError(), E_INVALIDARG);
}

}  // namespace
