// The current user's "MY" store on disk, its key containers and the store helpers: imports from
// PEM and PKCS #12, self-signed certificates, protected keys and the passphrase callback, listing
// and deleting, and the files left in the store's folder. Each test has a store folder of its own.
#include <gtest/gtest.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cert_test_support.h"

namespace {

using namespace cert_test;
namespace fs = std::filesystem;

const char kPassphrase[] = "correct horse battery staple";

// Certificates made once by the tool: alice and her twin share issuer and serial number.
class MyStoreTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new TempDir;
    made_ = new std::vector<ToolCertificate>(4);
    auto& m = *made_;
    ASSERT_TRUE(MakeSelfSigned(*folder_, "ca", 1024, "0x01", "/CN=My Store CA", &m[kCa]));
    ASSERT_TRUE(MakeIssued(*folder_, "alice", m[kCa], "0x8F12", "/CN=Alice Example", &m[kAlice]));
    ASSERT_TRUE(MakeIssued(*folder_, "twin", m[kCa], "0x8F12", "/CN=Alice Renewed", &m[kTwin]));
    ASSERT_TRUE(MakeIssued(*folder_, "bob", m[kCa], "0x0102030405060708090A", "/CN=Bob Example", &m[kBob]));
  }
  static void TearDownTestSuite() {
    delete made_;
    delete folder_;
  }
  enum { kCa, kAlice, kTwin, kBob };
  static const ToolCertificate& Made(int which) { return (*made_)[which]; }

  // Imports a tool certificate with its key.
  static PCCERT_CONTEXT Import(int which, DWORD key_spec = 0, const char* protect = nullptr) {
    PCCERT_CONTEXT stored = nullptr;
    EXPECT_TRUE(KvStoreImportPem(Made(which).pem.c_str(), Made(which).key.c_str(), nullptr, key_spec, protect, &stored))
        << std::hex << GetLastError();
    return stored;
  }

  // The certificates of a freshly opened "MY" store that have this issuer and serial number.
  static std::vector<Bytes> FindInNewStore(const CERT_INFO& info) {
    ScopedStore store(OpenMyStore());
    EXPECT_NE(store.get(), nullptr) << std::hex << GetLastError();
    CERT_ID id = IssuerSerialId(info.Issuer, info.SerialNumber);
    return FindAll(store.get(), CERT_FIND_CERT_ID, &id);
  }

  std::string ContainerFolder(const std::wstring& container) const {
    std::string narrow(container.begin(), container.end());
    return store_.path() + "/containers/Microsoft Enhanced Cryptographic Provider v1.0/" + narrow;
  }

  static mode_t Mode(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 ? (status.st_mode & 07777) : 0;
  }

  // Everything in the store's folder, as one text, to look for what must not be there.
  std::string AllStoreBytes() const {
    std::string all;
    for (const auto& entry : fs::recursive_directory_iterator(store_.path())) {
      if (!entry.is_regular_file()) continue;
      const Bytes bytes = ReadFile(entry.path().string());
      all.append(bytes.begin(), bytes.end());
    }
    return all;
  }

  PrivateStoreFolder store_;
  static TempDir* folder_;
  static std::vector<ToolCertificate>* made_;
};

TempDir* MyStoreTest::folder_ = nullptr;
std::vector<ToolCertificate>* MyStoreTest::made_ = nullptr;

TEST_F(MyStoreTest, AnImportedCertificateIsInTheStoreWithItsKey) {
  ScopedCertificate stored(Import(kAlice));
  ASSERT_NE(stored.get(), nullptr);
  const std::optional<ProvInfo> info = KeyProvInfo(stored.get());
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->container.rfind(L"kvarchiv-", 0), 0u);
  EXPECT_EQ(info->provider, MS_ENHANCED_PROV_W);
  EXPECT_EQ(info->type, PROV_RSA_FULL);
  EXPECT_EQ(info->key_spec, AT_KEYEXCHANGE);

  // Another store handle reads it back from the folder, by issuer and serial and by subject.
  EXPECT_EQ(FindInNewStore(stored.info()), std::vector<Bytes>{Made(kAlice).der});
  ScopedStore store(OpenMyStore());
  ScopedCertificate by_subject(
      CertFindCertificateInStore(store.get(), X509_ASN_ENCODING, 0, CERT_FIND_SUBJECT_STR_W, L"alice", nullptr));
  ASSERT_NE(by_subject.get(), nullptr);
  ASSERT_TRUE(KeyProvInfo(by_subject.get()).has_value());
  EXPECT_EQ(KeyProvInfo(by_subject.get())->container, info->container);

  // On disk: a private folder, the certificate's DER, and the key as PKCS #8 for its owner only.
  EXPECT_EQ(Mode(store_.path()), 0700u);
  const Bytes thumbprint = ToolThumbprint(Made(kAlice).pem);
  std::string name;
  for (uint8_t b : thumbprint) name += "0123456789ABCDEF"[b >> 4], name += "0123456789ABCDEF"[b & 15];
  EXPECT_EQ(ReadFile(store_.path() + "/" + name + ".cer"), Made(kAlice).der);
  const std::string key_file = ContainerFolder(info->container) + "/exchange.key";
  EXPECT_EQ(Mode(ContainerFolder(info->container)), 0700u);
  EXPECT_EQ(Mode(key_file), 0600u);
  const Bytes key_text = ReadFile(key_file);
  EXPECT_EQ(std::string(key_text.begin(), key_text.end()).rfind("-----BEGIN PRIVATE KEY-----", 0), 0u);
  std::string stored_modulus, original_modulus;
  ASSERT_EQ(RunCommand("openssl rsa -noout -modulus -in '" + key_file + "'", &stored_modulus), 0) << stored_modulus;
  ASSERT_EQ(RunCommand("openssl rsa -noout -modulus -in '" + Made(kAlice).key + "'", &original_modulus), 0);
  EXPECT_EQ(stored_modulus, original_modulus);
}

TEST_F(MyStoreTest, TheContainerSignsWhatTheCertificateVerifies) {
  ScopedCertificate exchange(Import(kAlice));
  ScopedCertificate signature(Import(kBob, AT_SIGNATURE));
  ASSERT_TRUE(exchange.get() && signature.get());
  const Bytes data = crypt_test::RandomBytes(1000);
  // A key in the clear needs no passphrase, so a silent context reaches it too.
  EXPECT_TRUE(
      ToolVerifies(*folder_, Made(kAlice).pem, data, SignWithCertificateKey(exchange.get(), data, CRYPT_SILENT)));
  EXPECT_TRUE(ToolVerifies(*folder_, Made(kBob).pem, data, SignWithCertificateKey(signature.get(), data)));

  // The pair is there for the key spec it was imported as, and only for that one.
  const std::optional<ProvInfo> info = KeyProvInfo(signature.get());
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->key_spec, AT_SIGNATURE);
  crypt_test::ScopedContext context;
  ASSERT_TRUE(context.Open(info->provider.c_str(), info->type, 0, info->container.c_str()));
  crypt_test::ScopedKey key;
  EXPECT_TRUE(CryptGetUserKey(context.get(), AT_SIGNATURE, key.out()));
  EXPECT_FALSE(CryptGetUserKey(context.get(), AT_KEYEXCHANGE, key.out()));
  EXPECT_EQ(GetLastError(), NTE_NO_KEY);
}

TEST_F(MyStoreTest, TwoCertificatesWithOneIssuerAndSerialKeepTheirOwnKeys) {
  ScopedCertificate signing(Import(kAlice, AT_SIGNATURE));
  ScopedCertificate exchange(Import(kTwin, AT_KEYEXCHANGE));
  ASSERT_TRUE(signing.get() && exchange.get());
  const std::vector<Bytes> found = FindInNewStore(signing.info());
  ASSERT_EQ(found.size(), 2u);
  EXPECT_NE(found[0], found[1]);

  ScopedStore store(OpenMyStore());
  CERT_ID id = IssuerSerialId(signing.info().Issuer, signing.info().SerialNumber);
  std::vector<DWORD> key_specs;
  PCCERT_CONTEXT context = nullptr;
  while ((context = CertFindCertificateInStore(store.get(), X509_ASN_ENCODING, 0, CERT_FIND_CERT_ID, &id, context))) {
    key_specs.push_back(KeyProvInfo(context)->key_spec);
    EXPECT_FALSE(SignWithCertificateKey(context, {1, 2, 3}).empty());
  }
  std::sort(key_specs.begin(), key_specs.end());
  EXPECT_EQ(key_specs, (std::vector<DWORD>{AT_KEYEXCHANGE, AT_SIGNATURE}));
  EXPECT_NE(KeyProvInfo(signing.get())->container, KeyProvInfo(exchange.get())->container);
}

TEST_F(MyStoreTest, DeletingTakesTheCertificateOffTheDisk) {
  ScopedCertificate alice(Import(kAlice));
  ScopedCertificate bob(Import(kBob));
  ASSERT_TRUE(alice.get() && bob.get());
  const std::wstring alice_container = KeyProvInfo(alice.get())->container;
  const std::wstring bob_container = KeyProvInfo(bob.get())->container;

  // The store function removes the certificate; its key container stays, as on Windows.
  ASSERT_TRUE(CertDeleteCertificateFromStore(CertDuplicateCertificateContext(alice.get())));
  EXPECT_TRUE(FindInNewStore(alice.info()).empty());
  EXPECT_EQ(FindInNewStore(bob.info()).size(), 1u);
  EXPECT_TRUE(fs::exists(ContainerFolder(alice_container)));

  // The helper removes the certificate and the container that only it named.
  const Bytes thumbprint = ToolThumbprint(Made(kBob).pem);
  ASSERT_TRUE(KvStoreDeleteEntry(thumbprint.data(), static_cast<DWORD>(thumbprint.size())))
      << std::hex << GetLastError();
  EXPECT_TRUE(FindInNewStore(bob.info()).empty());
  EXPECT_FALSE(fs::exists(ContainerFolder(bob_container)));
  EXPECT_FALSE(KvStoreDeleteEntry(thumbprint.data(), static_cast<DWORD>(thumbprint.size())));
  EXPECT_EQ(GetLastError(), CRYPT_E_NOT_FOUND);

  // No certificate, key-provider, entry or temporary file is left beside the containers (the
  // store's lock file stays).
  for (const auto& entry : fs::directory_iterator(store_.path())) {
    if (entry.path().filename() == ".lock") continue;
    EXPECT_TRUE(entry.is_directory()) << "left over: " << entry.path().filename();
  }
}

// Answers the passphrase callback from a script and records how it was asked.
struct PassphraseScript {
  std::vector<std::optional<std::string>> answers;  // nullopt: cancel
  std::vector<std::wstring> containers;
  std::vector<DWORD> attempts;

  static BOOL WINAPI Answer(void* context, LPCWSTR container, DWORD attempt, LPSTR passphrase, DWORD size) {
    auto* script = static_cast<PassphraseScript*>(context);
    script->containers.emplace_back(container);
    script->attempts.push_back(attempt);
    const size_t index = script->attempts.size() - 1;
    if (index >= script->answers.size() || !script->answers[index].has_value()) return FALSE;
    const std::string& answer = *script->answers[index];
    if (answer.size() + 1 > size) return FALSE;
    memcpy(passphrase, answer.c_str(), answer.size() + 1);
    return TRUE;
  }
};

struct ScopedPassphraseCallback {
  explicit ScopedPassphraseCallback(PassphraseScript* script) {
    KvStoreSetPassphraseCallback(script != nullptr ? &PassphraseScript::Answer : nullptr, script);
  }
  ~ScopedPassphraseCallback() { KvStoreSetPassphraseCallback(nullptr, nullptr); }
};

TEST_F(MyStoreTest, AProtectedKeyOpensOnlyWithItsPassphrase) {
  ScopedCertificate stored(Import(kAlice, 0, kPassphrase));
  ASSERT_NE(stored.get(), nullptr);
  const ProvInfo info = *KeyProvInfo(stored.get());

  const std::string wrong = "wrong horse";
  const struct {
    const char* label;
    bool registered;
    DWORD flags;
    std::vector<std::optional<std::string>> answers;
    DWORD error;  // 0: the key opens
    std::vector<DWORD> attempts;
  } cases[] = {
      {"silent: never asked", true, CRYPT_SILENT, {kPassphrase}, NTE_SILENT_CONTEXT, {}},
      {"asked once", true, 0, {kPassphrase}, 0, {1}},
      {"a wrong answer, then the right one", true, 0, {wrong, kPassphrase}, 0, {1, 2}},
      {"wrong three times", true, 0, {wrong, wrong, wrong, kPassphrase}, NTE_INCORRECT_PASSWORD, {1, 2, 3}},
      {"cancelled", true, 0, {std::nullopt}, static_cast<DWORD>(ERROR_CANCELLED), {1}},
      {"nobody to ask", false, 0, {}, NTE_SILENT_CONTEXT, {}},
  };
  for (const auto& c : cases) {
    PassphraseScript script{c.answers, {}, {}};
    ScopedPassphraseCallback callback(c.registered ? &script : nullptr);
    // Each case opens a context of its own: a context keeps a key it has opened.
    crypt_test::ScopedContext context;
    ASSERT_TRUE(context.Open(info.provider.c_str(), info.type, c.flags, info.container.c_str())) << c.label;
    crypt_test::ScopedKey key;
    const BOOL opened = CryptGetUserKey(context.get(), AT_KEYEXCHANGE, key.out());
    EXPECT_EQ(opened ? 0u : GetLastError(), c.error) << c.label;
    EXPECT_EQ(script.attempts, c.attempts) << c.label;
    for (const std::wstring& container : script.containers) EXPECT_EQ(container, info.container) << c.label;
  }

  // What is on disk: an encrypted PKCS #8 file that the openssl tool opens with the passphrase.
  const std::string key_file = ContainerFolder(info.container) + "/exchange.key";
  EXPECT_EQ(Mode(key_file), 0600u);
  std::string output;
  EXPECT_NE(RunCommand("openssl pkey -noout -passin pass:'" + wrong + "' -in '" + key_file + "'", &output), 0);
  EXPECT_EQ(
      RunCommand("openssl pkey -noout -passin pass:'" + std::string(kPassphrase) + "' -in '" + key_file + "'", &output),
      0)
      << output;
  const std::string all = AllStoreBytes();
  EXPECT_NE(all.find("-----BEGIN ENCRYPTED PRIVATE KEY-----"), std::string::npos);
  EXPECT_EQ(all.find("-----BEGIN PRIVATE KEY-----"), std::string::npos);
  EXPECT_EQ(all.find(kPassphrase), std::string::npos);
}

TEST_F(MyStoreTest, ImportsFromPkcs12TakeItsPassword) {
  const std::string pfx = folder_->File("alice.p12"), triple_des = folder_->File("bob-3des.p12");
  const std::string legacy = folder_->File("legacy.p12");
  ASSERT_TRUE(Openssl("pkcs12 -export -in '" + Made(kAlice).pem + "' -inkey '" + Made(kAlice).key +
                      "' -passout pass:pfx-password -out '" + pfx + "'"));
  // As Windows exports them: triple DES for the key and the certificates, a SHA-1 MAC.
  ASSERT_TRUE(Openssl("pkcs12 -export -in '" + Made(kBob).pem + "' -inkey '" + Made(kBob).key +
                      "' -certpbe PBE-SHA1-3DES -keypbe PBE-SHA1-3DES -macalg sha1 -passout pass:pfx-password -out '" +
                      triple_des + "'"));
  // RC2-40, which only OpenSSL's legacy provider offers to PKCS #12.
  ASSERT_TRUE(Openssl("pkcs12 -export -legacy -in '" + Made(kTwin).pem + "' -inkey '" + Made(kTwin).key +
                      "' -passout pass:pfx-password -out '" + legacy + "'"));
  const struct {
    const char* label;
    std::string file;
    const char* password;
    DWORD error;
  } refused[] = {
      {"a wrong password", pfx, "not the password", NTE_INCORRECT_PASSWORD},
      {"no password", pfx, nullptr, NTE_INCORRECT_PASSWORD},
      {"not PKCS #12", Made(kAlice).der_path, "pfx-password", CRYPT_E_ASN1_BADTAG},
      {"a cipher not offered", legacy, "pfx-password", NTE_BAD_ALGID},
  };
  for (const auto& c : refused) {
    EXPECT_FALSE(KvStoreImportPfx(c.file.c_str(), c.password, 0, nullptr, nullptr)) << c.label;
    EXPECT_EQ(GetLastError(), c.error) << c.label;
  }
  EXPECT_TRUE(FindInNewStore(ScopedCertificate(CreateContext(Made(kAlice).der)).info()).empty());

  for (const auto& [file, which] : {std::pair{pfx, kAlice}, std::pair{triple_des, kBob}}) {
    ScopedCertificate stored;
    ASSERT_TRUE(KvStoreImportPfx(file.c_str(), "pfx-password", AT_SIGNATURE, nullptr, stored.out()))
        << file << ": " << std::hex << GetLastError();
    EXPECT_EQ(Bytes(stored.get()->pbCertEncoded, stored.get()->pbCertEncoded + stored.get()->cbCertEncoded),
              Made(which).der);
    const Bytes data = {'p', 'f', 'x'};
    EXPECT_TRUE(ToolVerifies(*folder_, Made(which).pem, data, SignWithCertificateKey(stored.get(), data))) << file;
  }
}

TEST_F(MyStoreTest, PemImportsCheckTheirFiles) {
  const std::string combined = folder_->File("combined.pem"), sealed = folder_->File("sealed.key");
  ASSERT_EQ(RunCommand("cat '" + Made(kBob).pem + "' '" + Made(kBob).key + "' > '" + combined + "'"), 0);
  ASSERT_TRUE(Openssl("pkey -in '" + Made(kBob).key + "' -aes256 -passout pass:input-secret -out '" + sealed + "'"));
  const std::string missing = folder_->File("missing.pem");
  const struct {
    const char* label;
    std::string certificate;
    std::optional<std::string> key;
    const char* password;
    DWORD key_spec;
    DWORD error;
  } cases[] = {
      {"another certificate's key", Made(kAlice).pem, Made(kBob).key, nullptr, 0, NTE_BAD_PUBLIC_KEY},
      {"no such certificate file", missing, Made(kAlice).key, nullptr, 0, static_cast<DWORD>(ERROR_FILE_NOT_FOUND)},
      {"a key file for the certificate", Made(kAlice).key, Made(kAlice).key, nullptr, 0, CRYPT_E_NOT_FOUND},
      {"a certificate file for the key", Made(kAlice).pem, Made(kAlice).pem, nullptr, 0, CRYPT_E_NOT_FOUND},
      {"an encrypted key, wrong password", Made(kBob).pem, sealed, "guess", 0, NTE_INCORRECT_PASSWORD},
      {"an encrypted key, no password", Made(kBob).pem, sealed, nullptr, 0, NTE_INCORRECT_PASSWORD},
      {"a key spec that does not exist", Made(kAlice).pem, Made(kAlice).key, nullptr, 3, E_INVALIDARG},
      {"an encrypted key with its password", Made(kBob).pem, sealed, "input-secret", 0, 0},
      {"certificate and key in one file", combined, std::nullopt, nullptr, 0, 0},
      {"a DER certificate", Made(kAlice).der_path, Made(kAlice).key, nullptr, 0, 0},
  };
  for (const auto& c : cases) {
    const BOOL ok = KvStoreImportPem(c.certificate.c_str(), c.key.has_value() ? c.key->c_str() : nullptr, c.password,
                                     c.key_spec, nullptr, nullptr);
    EXPECT_EQ(ok ? 0u : GetLastError(), c.error) << c.label;
  }
}

TEST_F(MyStoreTest, SelfSignedCertificatesComeWithTheirKey) {
  ScopedCertificate made;
  ASSERT_TRUE(KvStoreCreateSelfSigned("Self Signed \xC3\x9C", 1024, 10, AT_SIGNATURE, nullptr, made.out()))
      << std::hex << GetLastError();
  const CERT_INFO& info = made.info();
  EXPECT_EQ(info.dwVersion, CERT_V3);
  EXPECT_EQ(BytesOf(info.Issuer), BytesOf(info.Subject));
  wchar_t name[64];
  CertGetNameStringW(made.get(), CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name, 64);
  EXPECT_STREQ(name, L"Self Signed Ü");
  const uint64_t before = (static_cast<uint64_t>(info.NotBefore.dwHighDateTime) << 32) | info.NotBefore.dwLowDateTime;
  const uint64_t after = (static_cast<uint64_t>(info.NotAfter.dwHighDateTime) << 32) | info.NotAfter.dwLowDateTime;
  EXPECT_EQ(after - before, 10ull * 86400 * 10000000);
  const CERT_EXTENSION* usage = nullptr;
  for (DWORD i = 0; i < info.cExtension; ++i) {
    if (std::string(info.rgExtension[i].pszObjId) == szOID_KEY_USAGE) usage = &info.rgExtension[i];
  }
  ASSERT_NE(usage, nullptr);
  EXPECT_TRUE(usage->fCritical);
  EXPECT_EQ(Bytes(usage->Value.pbData, usage->Value.pbData + usage->Value.cbData), (Bytes{0x03, 0x02, 0x05, 0xA0}));
  crypt_test::ScopedKey public_key;
  crypt_test::ScopedContext provider;
  ASSERT_TRUE(provider.Open(MS_ENHANCED_PROV_W, PROV_RSA_FULL));
  CERT_PUBLIC_KEY_INFO key_info = info.SubjectPublicKeyInfo;
  ASSERT_TRUE(CryptImportPublicKeyInfo(provider.get(), X509_ASN_ENCODING, &key_info, public_key.out()));
  EXPECT_EQ(crypt_test::KeyParam(public_key.get(), KP_KEYLEN), 1024u);

  // The tool accepts its self-signature and what its key signs.
  const std::string der = folder_->File("self.der");
  crypt_test::WriteFile(der, Bytes(made.get()->pbCertEncoded, made.get()->pbCertEncoded + made.get()->cbCertEncoded));
  const unsigned char* at = made.get()->pbCertEncoded;
  X509* parsed = d2i_X509(nullptr, &at, made.get()->cbCertEncoded);
  ASSERT_NE(parsed, nullptr);
  EXPECT_EQ(X509_verify(parsed, X509_get0_pubkey(parsed)), 1);
  X509_free(parsed);
  const Bytes data = {'s', 'e', 'l', 'f'};
  EXPECT_TRUE(ToolVerifies(*folder_, der, data, SignWithCertificateKey(made.get(), data)));
  EXPECT_EQ(FindInNewStore(info).size(), 1u);

  const struct {
    const char* label;
    const char* name;
    DWORD bits;
    DWORD days;
    DWORD error;
  } refused[] = {
      {"bits not a multiple of 8", "x", 1020, 10, NTE_BAD_FLAGS},
      {"too few bits", "x", 256, 10, NTE_BAD_FLAGS},
      {"no days", "x", 1024, 0, E_INVALIDARG},
      {"no name", "", 1024, 10, E_INVALIDARG},
  };
  for (const auto& c : refused) {
    EXPECT_FALSE(KvStoreCreateSelfSigned(c.name, c.bits, c.days, 0, nullptr, nullptr)) << c.label;
    EXPECT_EQ(GetLastError(), c.error) << c.label;
  }
}

TEST_F(MyStoreTest, ListingShowsEachEntryWithItsKey) {
  ScopedCertificate alice(Import(kAlice));
  ScopedCertificate bob(Import(kBob, AT_SIGNATURE, kPassphrase));
  ASSERT_TRUE(alice.get() && bob.get());
  // A certificate dropped into the folder by hand, without a key.
  ASSERT_EQ(RunCommand("cp '" + Made(kCa).pem + "' '" + store_.path() + "/dropped.pem'"), 0);

  struct Seen {
    Bytes thumbprint;
    DWORD key_spec;
    bool has_key;
    bool protected_key;
  };
  std::vector<Seen> seen;
  auto collect = [](const KVSTORE_ENTRY* entry, void* context) -> BOOL {
    static_cast<std::vector<Seen>*>(context)->push_back({Bytes(entry->thumbprint, entry->thumbprint + 20),
                                                         entry->keySpec, entry->hasPrivateKey != FALSE,
                                                         entry->keyProtected != FALSE});
    return TRUE;
  };
  ASSERT_TRUE(KvStoreListEntries(collect, &seen));
  ASSERT_EQ(seen.size(), 3u);
  auto find = [&](int which) -> const Seen* {
    const Bytes thumbprint = ToolThumbprint(Made(which).pem);
    for (const Seen& s : seen) {
      if (s.thumbprint == thumbprint) return &s;
    }
    return nullptr;
  };
  ASSERT_TRUE(find(kAlice) && find(kBob) && find(kCa));
  EXPECT_TRUE(find(kAlice)->has_key && !find(kAlice)->protected_key && find(kAlice)->key_spec == AT_KEYEXCHANGE);
  EXPECT_TRUE(find(kBob)->has_key && find(kBob)->protected_key && find(kBob)->key_spec == AT_SIGNATURE);
  EXPECT_TRUE(!find(kCa)->has_key && find(kCa)->key_spec == 0);

  int calls = 0;
  ASSERT_TRUE(KvStoreListEntries(
      [](const KVSTORE_ENTRY*, void* context) -> BOOL { return ++*static_cast<int*>(context) > 5; }, &calls));
  EXPECT_EQ(calls, 1);
}

TEST_F(MyStoreTest, ContainersMadeThroughCryptoApiStayOnDisk) {
  const wchar_t* name = L"an application's key";
  crypt_test::ScopedContext created;
  ASSERT_TRUE(created.Open(MS_ENHANCED_PROV_W, PROV_RSA_FULL, CRYPT_NEWKEYSET, name)) << std::hex << GetLastError();
  crypt_test::ScopedKey pair;
  ASSERT_TRUE(CryptGenKey(created.get(), AT_KEYEXCHANGE, 1024u << 16, pair.out()));
  const std::string folder =
      store_.path() + "/containers/Microsoft Enhanced Cryptographic Provider v1.0/an application%27s key";
  EXPECT_EQ(Mode(folder), 0700u);
  EXPECT_EQ(Mode(folder + "/exchange.key"), 0600u);
  // Another provider's container of the same name is another container.
  crypt_test::ScopedContext other;
  EXPECT_FALSE(other.Open(KORVALD_ENHANCED_PROV_W, PROV_RSA_FULL, 0, name));
  EXPECT_EQ(GetLastError(), NTE_BAD_KEYSET);

  crypt_test::ScopedContext reopened;
  ASSERT_TRUE(reopened.Open(MS_ENHANCED_PROV_W, PROV_RSA_FULL, CRYPT_SILENT, name));
  crypt_test::ScopedKey loaded;
  EXPECT_TRUE(CryptGetUserKey(reopened.get(), AT_KEYEXCHANGE, loaded.out()));
  HCRYPTPROV deleted = 0;
  ASSERT_TRUE(CryptAcquireContextW(&deleted, name, MS_ENHANCED_PROV_W, PROV_RSA_FULL, CRYPT_DELETEKEYSET));
  EXPECT_FALSE(fs::exists(folder));
}

TEST_F(MyStoreTest, ReadOnlyStoresRefuseChanges) {
  ScopedStore store(OpenMyStore(CERT_STORE_READONLY_FLAG));
  ASSERT_NE(store.get(), nullptr);
  const Bytes& der = Made(kAlice).der;
  EXPECT_FALSE(CertAddEncodedCertificateToStore(store.get(), X509_ASN_ENCODING, der.data(),
                                                static_cast<DWORD>(der.size()), CERT_STORE_ADD_NEW, nullptr));
  EXPECT_EQ(GetLastError(), E_ACCESSDENIED);
  // Opening to read made no folder.
  EXPECT_FALSE(fs::exists(store_.path()));
  // Only "MY" of the current user is a system store here.
  EXPECT_EQ(CertOpenSystemStoreW(0, L"Root"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"MY"), nullptr);
  EXPECT_EQ(GetLastError(), E_INVALIDARG);
  ScopedStore narrow(CertOpenSystemStoreA(0, "my"));
  EXPECT_NE(narrow.get(), nullptr);
}

// Each entry as a fresh listing shows it: name, whether it is an anchor, whether it has a key.
struct Listed {
  std::string name;
  bool anchor;
  bool has_key;
  Bytes thumbprint;
};

std::vector<Listed> ListNow() {
  std::vector<Listed> listed;
  auto collect = [](const KVSTORE_ENTRY* entry, void* context) -> BOOL {
    static_cast<std::vector<Listed>*>(context)->push_back({entry->name, entry->trustAnchor != FALSE,
                                                           entry->hasPrivateKey != FALSE,
                                                           Bytes(entry->thumbprint, entry->thumbprint + 20)});
    return TRUE;
  };
  EXPECT_TRUE(KvStoreListEntries(collect, &listed)) << std::hex << GetLastError();
  return listed;
}

TEST_F(MyStoreTest, ContactsAndAnchorsHaveNoKeyAndNamesAreKeptAndUnique) {
  ScopedCertificate alice(Import(kAlice));
  ASSERT_TRUE(alice.get());
  PCCERT_CONTEXT stored = nullptr;
  ASSERT_TRUE(KvStoreImportCertificate(Made(kBob).pem.c_str(), nullptr, 0, &stored)) << std::hex << GetLastError();
  ScopedCertificate bob(stored);
  ASSERT_TRUE(KvStoreImportCertificate(Made(kCa).der_path.c_str(), "our CA", KVSTORE_TRUST_ANCHOR, nullptr))
      << std::hex << GetLastError();

  // A name another entry goes by is refused, for a contact and for a rename.
  EXPECT_FALSE(KvStoreImportCertificate(Made(kTwin).pem.c_str(), "Bob Example", 0, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  const Bytes alice_thumbprint = ToolThumbprint(Made(kAlice).pem);
  EXPECT_FALSE(KvStoreSetEntryName(alice_thumbprint.data(), 20, "our CA"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  ASSERT_TRUE(KvStoreSetEntryName(alice_thumbprint.data(), 20, "alice")) << std::hex << GetLastError();

  // What a later reader of the folder sees.
  std::vector<Listed> listed = ListNow();
  ASSERT_EQ(listed.size(), 3u);
  auto find = [&](const std::string& name) -> const Listed* {
    for (const Listed& entry : listed) {
      if (entry.name == name) return &entry;
    }
    return nullptr;
  };
  ASSERT_NE(find("alice"), nullptr);
  EXPECT_TRUE(find("alice")->has_key);
  EXPECT_FALSE(find("alice")->anchor);
  ASSERT_NE(find("Bob Example"), nullptr);  // a contact goes by its common name unless given one
  EXPECT_FALSE(find("Bob Example")->has_key);
  EXPECT_FALSE(find("Bob Example")->anchor);
  ASSERT_NE(find("our CA"), nullptr);
  EXPECT_FALSE(find("our CA")->has_key);
  EXPECT_TRUE(find("our CA")->anchor);
  EXPECT_EQ(find("Alice Example"), nullptr);

  // Deleting an entry takes its name with it; the name is free again.
  const Bytes ca_thumbprint = find("our CA")->thumbprint;
  ASSERT_TRUE(KvStoreDeleteEntry(ca_thumbprint.data(), 20)) << std::hex << GetLastError();
  EXPECT_TRUE(KvStoreImportCertificate(Made(kTwin).pem.c_str(), "our CA", 0, nullptr)) << std::hex << GetLastError();
  EXPECT_EQ(ListNow().size(), 3u);
}

TEST_F(MyStoreTest, TheFolderLockNestsWithinAProcessAndIsGivenUpByItsHolder) {
  EXPECT_FALSE(KvStoreUnlockFolder());
  EXPECT_EQ(GetLastError(), 158u);
  ASSERT_TRUE(KvStoreLockFolder()) << std::hex << GetLastError();
  // Changes made while it is held take it again.
  ScopedCertificate alice(Import(kAlice));
  EXPECT_TRUE(alice.get());
  // Another process waits for it: flock with LOCK_NB is refused while it is held.
  const std::string lock = store_.path() + "/.lock";
  EXPECT_NE(RunCommand("flock -n '" + lock + "' true"), 0);
  ASSERT_TRUE(KvStoreUnlockFolder());
  EXPECT_EQ(RunCommand("flock -n '" + lock + "' true"), 0);
  EXPECT_FALSE(KvStoreUnlockFolder());
}

TEST(StoreFolderTest, TheFolderFollowsTheEnvironment) {
  TempDir home;
  const std::string data_home = home.File("data");
  const struct {
    const char* label;
    const char* store;
    const char* xdg;
    std::string expected;
  } cases[] = {
      {"KVARCHIV_STORE", "/some/store/", data_home.c_str(), "/some/store"},
      {"XDG_DATA_HOME", nullptr, data_home.c_str(), data_home + "/kvarchiv"},
      {"a relative XDG_DATA_HOME is not used", nullptr, "relative", home.path() + "/.local/share/kvarchiv"},
      {"the home folder", nullptr, nullptr, home.path() + "/.local/share/kvarchiv"},
  };
  ScopedEnvironment home_variable("HOME", home.path().c_str());
  for (const auto& c : cases) {
    ScopedEnvironment store("KVARCHIV_STORE", c.store), xdg("XDG_DATA_HOME", c.xdg);
    DWORD size = 0;
    ASSERT_TRUE(KvStoreGetFolder(nullptr, &size)) << c.label;
    EXPECT_EQ(size, c.expected.size() + 1) << c.label;
    std::string path(size, '\0');
    DWORD small = size - 1;
    EXPECT_FALSE(KvStoreGetFolder(path.data(), &small)) << c.label;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
    ASSERT_TRUE(KvStoreGetFolder(path.data(), &size)) << c.label;
    EXPECT_STREQ(path.c_str(), c.expected.c_str()) << c.label;
  }

  // Opening "MY" creates the folder, private, where the home folder says.
  ScopedEnvironment store("KVARCHIV_STORE", nullptr), xdg("XDG_DATA_HOME", nullptr);
  ScopedStore opened(OpenMyStore());
  ASSERT_NE(opened.get(), nullptr);
  struct stat status {};
  ASSERT_EQ(stat((home.path() + "/.local/share/kvarchiv").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0700u);
}

}  // namespace
