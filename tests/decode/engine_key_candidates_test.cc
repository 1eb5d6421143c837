// NextKeyCandidate: the order in which the originator and the recipients are tried, silently and
// then not, what a candidate holds, and the entries' identifiers.
#include "decode/engine/key_candidates.h"

#include "crypto/find_certificate_by_id.h"
#include "crypto/recipient_id.h"
#include "engine_test_support.h"
#include "kvarchiv/kvarchiv_codes.h"
#include "kvlog64_capture.h"

namespace kvtest {
namespace {

using kv::KeyCandidate;
using kv::KeyCandidatePosition;
using kv::NextKeyCandidate;

struct Ids {
  Identity originator{"kc-originator", 1024};
  Identity a{"kc-a", 1024};
  Identity b{"kc-b", 1024};
};
Ids& Id() {
  static Ids ids;
  return ids;
}

// A recipient entry as the header parser keeps it: the value lines, terminated.
kv::Recipient EntryFor(const std::string& identifier, const std::string& wrappedKey) {
  kv::Recipient r;
  const std::string id = ValueLines(identifier);
  const std::string key = ValueLines(Base64Encode(wrappedKey));
  r.identifier.Assign(id.c_str(), static_cast<uint32_t>(id.size()));
  r.identifier.CStr();
  r.wrappedKey.Assign(key.c_str(), static_cast<uint32_t>(key.size()));
  r.wrappedKey.CStr();
  return r;
}

// A header of an encrypted file for the originator and recipients written A then B: the list holds
// B first, as the parser puts each entry at the front.
struct Header {
  kv::FileHeader h;
  explicit Header(const std::string& originatorDer) {
    h.section = new kv::SectionInfo();
    const std::string text = ValueLines(Base64Encode(originatorDer));
    h.originatorCertificate.Fill(text.c_str());
    const std::string key = ValueLines(Base64Encode("originator key"));
    h.originatorKey.FillReversed(key.c_str());
  }
  void AddRecipientInHeaderOrder(const Identity& id, const std::string& wrapped) {
    h.recipients.InsertBefore(h.recipients.First(), EntryFor(id.RecipientId(), wrapped));
  }
};

class Stores {
 public:
  explicit Stores(const std::vector<const Identity*>& ids)
      : store_(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr)) {
    for (const Identity* id : ids)
      CertAddCertificateContextToStore(store_, id->context(), CERT_STORE_ADD_ALWAYS, nullptr);
    params_ = {sizeof params_, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 1, &store_};
  }
  ~Stores() { CertCloseStore(store_, 0); }
  const DecryptParameters* params() const { return &params_; }

 private:
  HCERTSTORE store_;
  DecryptParameters params_;
};

std::string DerOf(PCCERT_CONTEXT c) {
  return c == nullptr ? "" : std::string(reinterpret_cast<const char*>(c->pbCertEncoded), c->cbCertEncoded);
}

// The caller holds only A's key: the silent pass tries the originator and B without finding them,
// then finds A; the second pass repeats the order with message 48 for B and ends with A.
TEST(KeyCandidatesTest, OrderOfTrialOverBothPasses) {
  Ids& ids = Id();
  Header header(ids.originator.der());
  header.AddRecipientInHeaderOrder(ids.a, "key for A");
  header.AddRecipientInHeaderOrder(ids.b, "key for B");
  Stores stores({&ids.a});
  KeyCandidatePosition position;
  KeyCandidate candidate;
  KVLogCapture log;
  struct Step {
    DWORD code;
    const Identity* holder;
    bool final;
  };
  const Step expected[] = {{KVARCHIVE_E_NO_MATCHING_CERT, nullptr, false},
                           {KVARCHIVE_E_NO_MATCHING_CERT, nullptr, false},
                           {0, &ids.a, false},
                           {KVARCHIVE_E_NO_MATCHING_CERT, nullptr, false},
                           {KVARCHIVE_E_NO_MATCHING_CERT, nullptr, false},
                           {0, &ids.a, true}};
  for (size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(i);
    ASSERT_FALSE(position.final);
    EXPECT_EQ(NextKeyCandidate(stores.params(), header.h, nullptr, position, candidate), expected[i].code);
    EXPECT_EQ(position.final, expected[i].final);
    if (expected[i].holder != nullptr) {
      EXPECT_EQ(DerOf(candidate.certificate), expected[i].holder->der());
      EXPECT_NE(candidate.context, 0u);
      // The wrapped key in CryptoAPI order: the stored bytes reversed.
      const std::string stored = "key for A";
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(candidate.wrappedKey.Data()), candidate.wrappedKey.Length()),
                std::string(stored.rbegin(), stored.rend()));
    } else {
      EXPECT_EQ(candidate.certificate, nullptr);
      EXPECT_EQ(candidate.context, 0u);
    }
    // Only the second pass warns, and only for the recipient it cannot use.
    EXPECT_EQ(log.Count(48, KVLOG_WARNING), i >= 4 ? 1u : 0u);
  }
}

// Holding only the originator's key: it is the first candidate, with the originator key.
TEST(KeyCandidatesTest, OriginatorIsTriedFirst) {
  Ids& ids = Id();
  Header header(ids.originator.der());
  header.AddRecipientInHeaderOrder(ids.a, "key for A");
  Stores stores({&ids.originator});
  KeyCandidatePosition position;
  KeyCandidate candidate;
  EXPECT_EQ(NextKeyCandidate(stores.params(), header.h, nullptr, position, candidate), 0u);
  EXPECT_FALSE(position.final);
  EXPECT_EQ(DerOf(candidate.certificate), ids.originator.der());
  EXPECT_EQ(candidate.wrappedKey.Length(), header.h.originatorKey.Length());
}

// Without recipients the originator is tried once, not silently, and that is the last candidate.
TEST(KeyCandidatesTest, WithoutRecipientsOneCandidate) {
  Ids& ids = Id();
  Header header(ids.originator.der());
  Stores stores({});
  KeyCandidatePosition position;
  KeyCandidate candidate;
  EXPECT_EQ(NextKeyCandidate(stores.params(), header.h, nullptr, position, candidate), KVARCHIVE_E_NO_MATCHING_CERT);
  EXPECT_TRUE(position.final);
}

// An originator certificate that does not decode stops the search although recipients are listed.
TEST(KeyCandidatesTest, UndecodableOriginatorCertificateStopsTheSearch) {
  Ids& ids = Id();
  Header header("not a certificate");
  header.AddRecipientInHeaderOrder(ids.a, "key for A");
  Stores stores({&ids.a});
  KeyCandidatePosition position;
  KeyCandidate candidate;
  KVLogCapture log;
  EXPECT_EQ(NextKeyCandidate(stores.params(), header.h, nullptr, position, candidate), KVARCHIVE_E_RECIPIENT_UNUSABLE);
  EXPECT_TRUE(position.final);
  EXPECT_TRUE(log.Logged(62, KVLOG_ERROR));
}

// A context the cache holds for the certificate is used, and stays the cache's.
TEST(KeyCandidatesTest, CachedContextIsTakenFromTheCache) {
  Ids& ids = Id();
  Header header(ids.originator.der());
  Stores stores({&ids.originator});
  kv::ContextCache cache;
  HCRYPTPROV context = 0;
  DWORD keySpec = 0;
  ASSERT_TRUE(CryptAcquireContextW(&context, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));
  ASSERT_TRUE(cache.AddContext(context, kv::CacheKeyOf(*ids.originator.info()), AT_KEYEXCHANGE));
  KeyCandidatePosition position;
  {
    KeyCandidate candidate;
    EXPECT_EQ(NextKeyCandidate(stores.params(), header.h, &cache, position, candidate), 0u);
    EXPECT_TRUE(candidate.fromCache);
    EXPECT_EQ(candidate.context, context);
  }
  // Releasing the candidate left the context to the cache.
  HCRYPTPROV found = 0;
  EXPECT_TRUE(cache.FindContext(kv::CacheKeyOf(*ids.originator.info()), &found, &keySpec));
  EXPECT_EQ(found, context);
}

// A recipient entry's identifier, spread over value lines, gives the issuer and a serial number
// longer than 32 bits by which the store finds the certificate.
TEST(KeyCandidatesTest, RecipientEntryWithLongSerialFindsItsCertificate) {
  const std::string folder = EncodeEnvironment::root() + "/id-long-serial";
  std::filesystem::create_directories(folder);
  ASSERT_EQ(
      kvtest::Run("openssl req -x509 -newkey rsa:1024 -nodes -keyout " + folder + "/key.pem -out " + folder +
                  "/cert.pem -subj /CN=long-serial-with-a-longer-name/O=Korvald-Tests -set_serial 0x8123456789ABCDEF01 "
                  "-days 2 >/dev/null 2>&1"),
      0);
  PCCERT_CONTEXT stored = nullptr;
  ASSERT_TRUE(KvStoreImportPem((folder + "/cert.pem").c_str(), (folder + "/key.pem").c_str(), nullptr, AT_KEYEXCHANGE,
                               nullptr, &stored));
  kv::LocalString id;
  ASSERT_TRUE(kv::MakeRecipientId(id, stored->pCertInfo->SerialNumber, stored->pCertInfo->Issuer));
  ASSERT_GT(id.Length(), 64u);
  const kv::Recipient entry = EntryFor(id.Get(), "");
  kv::BinaryData issuer;
  kv::BinaryData serial;
  kv::ParseRecipientEntry(entry, issuer, serial);
  EXPECT_EQ(
      std::string(reinterpret_cast<const char*>(issuer.Data()), issuer.Length()),
      std::string(reinterpret_cast<const char*>(stored->pCertInfo->Issuer.pbData), stored->pCertInfo->Issuer.cbData));
  EXPECT_GE(serial.Length(), 9u);
  CERT_ID certId = {};
  certId.dwIdChoice = CERT_ID_ISSUER_SERIAL_NUMBER;
  certId.IssuerSerialNumber.Issuer = {issuer.Length(), issuer.Data()};
  certId.IssuerSerialNumber.SerialNumber = {serial.Length(), serial.Data()};
  HCERTSTORE my = CertOpenSystemStoreA(0, "MY");
  PCCERT_CONTEXT found = nullptr;
  EXPECT_TRUE(kv::FindCertificateById(my, &certId, &found, 0));
  EXPECT_EQ(DerOf(found), DerOf(stored));
  CertFreeCertificateContext(found);
  CertCloseStore(my, 0);
  CertFreeCertificateContext(stored);
}

[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new EncodeEnvironment);

}  // namespace
}  // namespace kvtest
