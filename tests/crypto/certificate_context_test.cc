// The certificate functions of provider selection: a certificate's key-provider information, the
// context of the container that holds its key, and finding a certificate by issuer and serial
// number with the wanted key spec.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "crypto/acquire_certificate_context.h"
#include "crypto/find_certificate_by_id.h"
#include "crypto/get_key_prov_info.h"
#include "provider_test_support.h"

namespace kv {
namespace {

using namespace kv::test;

// Two certificates of one issuer with the same serial number (and different keys), and one
// more, made once by the tool.
class CertificateContextTest : public ::testing::Test {
 protected:
  // Runs once for the whole suite, and the tests only read the results. The CA comes first because
  // the other three are issued from it; kFirst and kSecond get the same serial number on purpose.
  static void SetUpTestSuite() {
    folder_ = new TempFolder;
    made_ = new cert_test::ToolCertificate[4];
    ASSERT_TRUE(MakeSelfSigned(*folder_, "ca", 1024, "0x01", "/CN=Selection CA", &made_[kCa]));
    ASSERT_TRUE(MakeIssued(*folder_, "first", made_[kCa], "0x8F12", "/CN=first", &made_[kFirst]));
    ASSERT_TRUE(MakeIssued(*folder_, "second", made_[kCa], "0x8F12", "/CN=second", &made_[kSecond]));
    ASSERT_TRUE(MakeIssued(*folder_, "other", made_[kCa], "0x02", "/CN=other", &made_[kOther]));
  }
  static void TearDownTestSuite() {
    delete[] made_;
    delete folder_;
  }

  // A memory store holding copies of the given certificates, each with key-provider information
  // of the given key spec (0: none).
  static HCERTSTORE StoreOf(const std::vector<std::pair<int, DWORD>>& entries) {
    // The caller owns the store and closes it.
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
    for (const auto& [which, key_spec] : entries) {
      // A new context is made for every entry, so key-provider information set for one store does
      // not show up in another test's certificate.
      PCCERT_CONTEXT certificate = CreateContext(made_[which].der);
      // Set before the certificate is added, because the store takes its own copy together with
      // the properties. That is also why the original can be freed right after.
      if (key_spec != 0) SetKeyProvInfo(certificate, L"container", MS_ENHANCED_PROV_W, PROV_RSA_FULL, key_spec);
      EXPECT_TRUE(CertAddCertificateContextToStore(store, certificate, CERT_STORE_ADD_ALWAYS, nullptr));
      CertFreeCertificateContext(certificate);
    }
    return store;
  }

  // The issuer and serial number in the returned identifier point into the context put in holder.
  // The caller must keep that context while it uses the identifier and free it afterwards.
  static CERT_ID IdOf(int which, PCCERT_CONTEXT* holder) {
    *holder = CreateContext(made_[which].der);
    CERT_ID id{};
    id.dwIdChoice = CERT_ID_ISSUER_SERIAL_NUMBER;
    id.IssuerSerialNumber.Issuer = (*holder)->pCertInfo->Issuer;
    id.IssuerSerialNumber.SerialNumber = (*holder)->pCertInfo->SerialNumber;
    return id;
  }

  // These are indexes into made_, which has four entries; a new certificate needs a larger array
  // in SetUpTestSuite as well.
  enum { kFirst, kSecond, kOther, kCa };
  static TempFolder* folder_;
  static cert_test::ToolCertificate* made_;
};

TempFolder* CertificateContextTest::folder_ = nullptr;
cert_test::ToolCertificate* CertificateContextTest::made_ = nullptr;

// The wanted key spec is a preference, not a filter. With the first marked AT_SIGNATURE and the
// second AT_KEYEXCHANGE, asking for AT_KEYEXCHANGE gives the second, but if the store has only the
// first, that one is returned. A wanted value of 0 takes the first match.
TEST_F(CertificateContextTest, FindByIdPrefersTheWantedKeySpec) {
  const struct {
    const char* label;
    std::vector<std::pair<int, DWORD>> store;
    DWORD wanted;
    int expected;  // -1: nothing
  } cases[] = {
      {"key exchange wanted: the second", {{kFirst, AT_SIGNATURE}, {kSecond, AT_KEYEXCHANGE}}, AT_KEYEXCHANGE, kSecond},
      {"any key spec: the first", {{kFirst, AT_SIGNATURE}, {kSecond, AT_KEYEXCHANGE}}, 0, kFirst},
      {"signature wanted: the first", {{kFirst, AT_SIGNATURE}, {kSecond, AT_KEYEXCHANGE}}, AT_SIGNATURE, kFirst},
      {"only the first: it stands in", {{kFirst, AT_SIGNATURE}}, AT_KEYEXCHANGE, kFirst},
      {"no key information counts as 0", {{kFirst, 0}, {kSecond, AT_KEYEXCHANGE}}, AT_KEYEXCHANGE, kSecond},
      {"no certificate of that identifier", {{kOther, AT_KEYEXCHANGE}}, AT_KEYEXCHANGE, -1},
  };
  for (const auto& c : cases) {
    HCERTSTORE store = StoreOf(c.store);
    PCCERT_CONTEXT holder = nullptr;
    CERT_ID id = IdOf(kFirst, &holder);
    // Must start as null, since the function frees whatever context the slot already holds.
    PCCERT_CONTEXT found = nullptr;
    const BOOL ok = FindCertificateById(store, &id, &found, c.wanted);
    if (c.expected < 0) {
      EXPECT_FALSE(ok) << c.label;
      EXPECT_EQ(found, nullptr) << c.label;
    } else {
      ASSERT_TRUE(ok) << c.label;
      ASSERT_NE(found, nullptr) << c.label;
      // The first two certificates share issuer and serial number, so only the encoded bytes tell
      // which one was found.
      EXPECT_EQ(Bytes(found->pbCertEncoded, found->pbCertEncoded + found->cbCertEncoded), made_[c.expected].der)
          << c.label;
      // The result is the store's own context and not a separate copy.
      EXPECT_EQ(found->hCertStore, store) << c.label;
    }
    // Null when nothing was found, which this call accepts. The contexts are freed before their
    // store is closed.
    CertFreeCertificateContext(found);
    CertFreeCertificateContext(holder);
    CertCloseStore(store, 0);
  }
}

// Variants 0 and 1 leave out the store and the identifier, variant 2 is a valid search. In all
// three the context that was in the slot must be released, also when the call fails.
TEST_F(CertificateContextTest, FindByIdReleasesWhatTheSlotHeld) {
  HCERTSTORE store = StoreOf({{kFirst, AT_KEYEXCHANGE}});
  PCCERT_CONTEXT holder = nullptr;
  CERT_ID id = IdOf(kFirst, &holder);
  for (int variant = 0; variant < 3; ++variant) {
    PCCERT_CONTEXT left = CreateContext(made_[kOther].der);
    // left and slot now hold two references to one context, so the test can count what the
    // function releases through slot.
    PCCERT_CONTEXT slot = CertDuplicateCertificateContext(left);
    const BOOL ok = variant == 0   ? FindCertificateById(nullptr, &id, &slot, 0)
                    : variant == 1 ? FindCertificateById(store, nullptr, &slot, 0)
                                   : FindCertificateById(store, &id, &slot, 0);
    EXPECT_EQ(ok, variant == 2);
    EXPECT_EQ(slot == nullptr, variant != 2);
    // The slot's reference went: one more free ends the context, and it is then gone.
    EXPECT_TRUE(CertFreeCertificateContext(left));
    EXPECT_FALSE(CertFreeCertificateContext(left));
    CertFreeCertificateContext(slot);
  }
  CertFreeCertificateContext(holder);
  CertCloseStore(store, 0);
}

TEST_F(CertificateContextTest, KeyProvInfoIsReadIntoAMallocBlock) {
  PCCERT_CONTEXT certificate = CreateContext(made_[kFirst].der);
  // A value other than 0, so that the expected 0 shows the function wrote the size on failure too.
  DWORD size = 123;
  SetLastError(0);
  EXPECT_EQ(GetKeyProvInfo(certificate, &size), nullptr);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(GetLastError(), CRYPT_E_NOT_FOUND);
  EXPECT_EQ(KeySpecOf(certificate), 0u);
  SetKeyProvInfo(certificate, L"name", MS_ENHANCED_PROV_W, PROV_RSA_FULL, AT_SIGNATURE);
  CRYPT_KEY_PROV_INFO* info = GetKeyProvInfo(certificate, &size);
  ASSERT_NE(info, nullptr);
  // The block is larger than the structure because the names it points to lie in the same block;
  // one free releases everything.
  EXPECT_GT(size, sizeof(CRYPT_KEY_PROV_INFO));
  EXPECT_STREQ(info->pwszContainerName, L"name");
  EXPECT_EQ(info->dwKeySpec, AT_SIGNATURE);
  free(info);
  EXPECT_EQ(KeySpecOf(certificate), AT_SIGNATURE);
  CertFreeCertificateContext(certificate);
}

// The error column is 0 where the container must open. A missing container gives NTE_BAD_KEYSET,
// while an empty or absent container name and an empty provider name give ERROR_INVALID_PARAMETER.
TEST_F(CertificateContextTest, TheContainerOfTheKeyProviderInformationIsOpened) {
  PrivateStore store;
  ASSERT_TRUE(MakeContainer(L"selection signer", AT_SIGNATURE)) << std::hex << GetLastError();
  const struct {
    const char* label;
    const wchar_t* container;
    const wchar_t* provider;
    DWORD error;  // 0: opens
  } cases[] = {
      {"the enhanced provider", L"selection signer", MS_ENHANCED_PROV_W, 0},
      // The container lives with the enhanced provider only: the base provider's name must be replaced.
      {"the base provider in capitals", L"selection signer", L"MICROSOFT BASE CRYPTOGRAPHIC PROVIDER V1.0", 0},
      {"the base provider", L"selection signer", MS_DEF_PROV_W, 0},
      {"a container that does not exist", L"no such container", MS_ENHANCED_PROV_W, NTE_BAD_KEYSET},
      {"an empty container name", L"", MS_ENHANCED_PROV_W, ERROR_INVALID_PARAMETER},
      {"no container name", nullptr, MS_ENHANCED_PROV_W, ERROR_INVALID_PARAMETER},
      {"an empty provider name", L"selection signer", L"", ERROR_INVALID_PARAMETER},
  };
  for (const auto& c : cases) {
    PCCERT_CONTEXT certificate = CreateContext(made_[kFirst].der);
    SetKeyProvInfo(certificate, c.container, c.provider, PROV_RSA_FULL, AT_SIGNATURE);
    HCRYPTPROV context = 0;
    DWORD key_spec = 0;
    const BOOL ok = AcquireCertificateContext(certificate, 0, &context, &key_spec);
    EXPECT_EQ(ok ? 0u : GetLastError(), c.error) << c.label;
    // Checked for the failing cases as well: once the information has been read, the key spec is
    // reported even if the container does not open.
    EXPECT_EQ(key_spec, AT_SIGNATURE) << c.label;
    if (ok) {
      // The same name is expected for all three cases that open, so the two that ask for the base
      // provider prove the replacement, and the one in capitals that the comparison ignores case.
      EXPECT_EQ(ProviderText(context, PP_NAME), "Microsoft Enhanced Cryptographic Provider v1.0") << c.label;
      EXPECT_EQ(ProviderText(context, PP_CONTAINER), "selection signer") << c.label;
      HCRYPTKEY key = 0;
      EXPECT_TRUE(CryptGetUserKey(context, AT_SIGNATURE, &key)) << c.label;
      CryptDestroyKey(key);
      EXPECT_TRUE(HoldsOneReference(context)) << c.label;
    }
    CertFreeCertificateContext(certificate);
  }
}

TEST_F(CertificateContextTest, WithoutKeyProviderInformationNothingOpens) {
  PCCERT_CONTEXT certificate = CreateContext(made_[kFirst].der);
  HCRYPTPROV context = 0;
  // An arbitrary start value that must survive: without key-provider information there is no key
  // spec to report, so the output stays untouched.
  DWORD key_spec = 77;
  EXPECT_FALSE(AcquireCertificateContext(certificate, 0, &context, &key_spec));
  EXPECT_EQ(GetLastError(), CRYPT_E_NOT_FOUND);
  EXPECT_EQ(context, 0u);
  EXPECT_EQ(key_spec, 77u);
  // A null certificate is a parameter error, unlike a certificate that merely lacks the
  // information.
  EXPECT_FALSE(AcquireCertificateContext(nullptr, 0, &context, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  CertFreeCertificateContext(certificate);
}

TEST_F(CertificateContextTest, TheSilentFlagReachesTheContainer) {
  PrivateStore store;
  cert_test::ToolCertificate made;
  ASSERT_TRUE(MakeSelfSigned(*folder_, "protected", 1024, "0x03", "/CN=protected", &made));
  PCCERT_CONTEXT stored = nullptr;
  // The key is stored under a passphrase, so using it later needs the passphrase again.
  ASSERT_TRUE(KvStoreImportPem(made.pem.c_str(), made.key.c_str(), nullptr, 0, "a passphrase", &stored));
  // A silent context cannot ask for the passphrase, so its key stays closed.
  HCRYPTPROV context = 0;
  // Opening succeeds even when silent; the refusal comes only when the key itself is requested.
  ASSERT_TRUE(AcquireCertificateContext(stored, CRYPT_SILENT, &context, nullptr));
  HCRYPTKEY exchange = 0;
  EXPECT_FALSE(CryptGetUserKey(context, AT_KEYEXCHANGE, &exchange));
  EXPECT_EQ(GetLastError(), NTE_SILENT_CONTEXT);
  CryptReleaseContext(context, 0);
  // With the flags 0 of a signer, the registered callback is asked.
  static int asked;
  // The counter is static because a lambda passed as a plain function pointer cannot capture a
  // local variable. It is reset here since a static keeps its value if the test is repeated in one
  // process.
  asked = 0;
  KvStoreSetPassphraseCallback(
      [](void*, LPCWSTR, DWORD, LPSTR passphrase, DWORD size) -> BOOL {
        ++asked;
        // snprintf returns the length of the text, here 12, so the comparison yields TRUE, the
        // answer that a passphrase was supplied.
        return snprintf(passphrase, size, "a passphrase") > 0;
      },
      nullptr);
  ASSERT_TRUE(AcquireCertificateContext(stored, 0, &context, nullptr));
  EXPECT_TRUE(CryptGetUserKey(context, AT_KEYEXCHANGE, &exchange));
  // Exactly one request over both calls, opening the context and fetching the key.
  EXPECT_EQ(asked, 1);
  // The callback is process-wide, so it is removed before other tests could be answered by it.
  KvStoreSetPassphraseCallback(nullptr, nullptr);
  CryptDestroyKey(exchange);
  CryptReleaseContext(context, 0);
  CertFreeCertificateContext(stored);
}

}  // namespace
}  // namespace kv
