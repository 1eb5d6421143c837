// The "MY" store across processes: a certificate imported here is found, and its key signs, in
// a new process; processes importing into one store at the same time leave it whole.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "cert_test_support.h"

namespace {

using namespace cert_test;
namespace fs = std::filesystem;

// ---- The second process: this program started again with KV_STORE_TEST_ROLE=sign. It finds the
// certificate by issuer and serial number in "MY", signs a file with its container's key, writes
// the signature big-endian and exits; main never runs.

constexpr char kRole[] = "KV_STORE_TEST_ROLE";
constexpr char kIssuer[] = "KV_STORE_TEST_ISSUER";
constexpr char kSerial[] = "KV_STORE_TEST_SERIAL";
constexpr char kData[] = "KV_STORE_TEST_DATA";
constexpr char kSignature[] = "KV_STORE_TEST_SIGNATURE";

constexpr char kSharedPassphrase[] = "shared between processes";

enum ChildExit { kSigned = 0, kNoStore = 10, kNotFound, kNoKeyInfo, kNoContext, kNotSigned };

int SignInThisProcess() {
  Bytes issuer = FromHex(getenv(kIssuer)), serial = FromHex(getenv(kSerial));
  HCERTSTORE store = CertOpenSystemStoreW(0, L"MY");
  if (store == nullptr) return kNoStore;
  CERT_ID id = IssuerSerialId({static_cast<DWORD>(issuer.size()), issuer.data()},
                              {static_cast<DWORD>(serial.size()), serial.data()});
  PCCERT_CONTEXT certificate =
      CertFindCertificateInStore(store, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, CERT_FIND_CERT_ID, &id, nullptr);
  int result = kNotFound;
  if (certificate != nullptr) {
    const std::optional<ProvInfo> info = KeyProvInfo(certificate);
    HCRYPTPROV context = 0;
    HCRYPTHASH hash = 0;
    const Bytes data = ReadFile(getenv(kData));
    Bytes signature(1024);
    DWORD length = static_cast<DWORD>(signature.size());
    if (!info.has_value()) {
      result = kNoKeyInfo;
    } else if (!OpenKeyForSha256(*info, 0, &context)) {
      result = kNoContext;
    } else if (CryptCreateHash(context, CALG_SHA_256, 0, 0, &hash) &&
               CryptHashData(hash, data.data(), static_cast<DWORD>(data.size()), 0) &&
               CryptSignHashW(hash, info->key_spec, nullptr, 0, signature.data(), &length)) {
      signature.resize(length);
      crypt_test::WriteFile(getenv(kSignature), crypt_test::Reversed(signature));
      result = kSigned;
    } else {
      result = kNotSigned;
    }
    if (hash != 0) CryptDestroyHash(hash);
    if (context != 0) CryptReleaseContext(context, 0);
    CertFreeCertificateContext(certificate);
  }
  CertCloseStore(store, 0);
  return result;
}

// Runs before main: a second process does its part and leaves.
const bool kChildDone = [] {
  const char* role = getenv(kRole);
  if (role == nullptr || std::string(role) != "sign") return false;
  _exit(SignInThisProcess());
}();

// Starts this program again as the second process; its exit status, or -1.
int RunSigningProcess(const std::string& issuer, const std::string& serial, const std::string& data,
                      const std::string& signature) {
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    setenv(kRole, "sign", 1);
    setenv(kIssuer, issuer.c_str(), 1);
    setenv(kSerial, serial.c_str(), 1);
    setenv(kData, data.c_str(), 1);
    setenv(kSignature, signature.c_str(), 1);
    char self[] = "/proc/self/exe";
    char* arguments[] = {self, nullptr};
    execv(self, arguments);
    _exit(127);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(StoreProcessesTest, ANewProcessFindsTheCertificateAndSignsWithItsKey) {
  PrivateStoreFolder store;
  const TempDir& files = store.files();
  const std::string certificate = files.File("cert.pem"), key = files.File("key.pem");
  ASSERT_TRUE(Openssl("req -x509 -newkey rsa:2048 -nodes -keyout '" + key + "' -out '" + certificate +
                      "' -subj '/CN=Second Process' -days 30"));
  ScopedCertificate stored;
  ASSERT_TRUE(KvStoreImportPem(certificate.c_str(), key.c_str(), nullptr, 0, nullptr, stored.out()))
      << std::hex << GetLastError();

  const std::string data = files.File("data.bin"), signature = files.File("data.sig");
  crypt_test::WriteFile(data, crypt_test::RandomBytes(4096));
  ASSERT_EQ(
      RunSigningProcess(Hex(BytesOf(stored.info().Issuer)), Hex(BytesOf(stored.info().SerialNumber)), data, signature),
      kSigned);
  std::string output;
  ASSERT_TRUE(Openssl("x509 -in '" + certificate + "' -noout -pubkey -out '" + files.File("pub.pem") + "'"));
  EXPECT_EQ(RunCommand("openssl dgst -sha256 -verify '" + files.File("pub.pem") + "' -signature '" + signature + "' '" +
                           data + "'",
                       &output),
            0)
      << output;
  EXPECT_NE(output.find("Verified OK"), std::string::npos) << output;

  // A serial number that no certificate has is not found there.
  EXPECT_EQ(RunSigningProcess(Hex(BytesOf(stored.info().Issuer)), "FFFFFF7F", data, files.File("none.sig")), kNotFound);
}

TEST(StoreProcessesTest, ProcessesImportingAtOnceLeaveTheStoreWhole) {
  PrivateStoreFolder store;
  const TempDir& files = store.files();
  constexpr int kProcesses = 4;
  constexpr int kEach = 3;
  // Each process imports certificates of its own and one that all of them import, its key
  // encrypted with a salt of each process's own, so that no two writes of it are alike.
  std::vector<std::vector<ToolCertificate>> own(kProcesses, std::vector<ToolCertificate>(kEach));
  ToolCertificate shared;
  ASSERT_TRUE(MakeSelfSigned(files, "shared", 1024, "0x77", "/CN=Shared", &shared));
  for (int p = 0; p < kProcesses; ++p) {
    for (int i = 0; i < kEach; ++i) {
      const std::string name = "p" + std::to_string(p) + "c" + std::to_string(i);
      ASSERT_TRUE(MakeSelfSigned(files, name, 1024, std::to_string(100 + p * kEach + i), "/CN=" + name, &own[p][i]));
    }
  }

  int gate[2];
  ASSERT_EQ(pipe(gate), 0);
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(gate[1]);
      char go;
      if (read(gate[0], &go, 1) < 0) _exit(2);  // every process starts when the gate opens
      bool ok = true;
      for (int i = 0; i < kEach; ++i) {
        ok = KvStoreImportPem(own[p][i].pem.c_str(), own[p][i].key.c_str(), nullptr, 0, nullptr, nullptr) && ok;
        ok = KvStoreImportPem(shared.pem.c_str(), shared.key.c_str(), nullptr, AT_SIGNATURE, kSharedPassphrase,
                              nullptr) &&
             ok;
      }
      _exit(ok ? 0 : 1);
    }
    children.push_back(child);
  }
  // Meanwhile a reader checks that every certificate it finds has its key-provider information
  // and a key that reads whole: a key in the clear opens, the protected one asks for its passphrase.
  const pid_t reader = fork();
  ASSERT_GE(reader, 0);
  if (reader == 0) {
    close(gate[1]);
    char go;
    if (read(gate[0], &go, 1) < 0) _exit(2);
    // It reads until it has seen every certificate (bounded, should a writer fail).
    for (int round = 0; round < 100000; ++round) {
      HCERTSTORE my = OpenMyStore(CERT_STORE_READONLY_FLAG);
      if (my == nullptr) _exit(3);
      int seen = 0;
      PCCERT_CONTEXT context = nullptr;
      while ((context = CertEnumCertificatesInStore(my, context)) != nullptr) {
        ++seen;
        const std::optional<ProvInfo> info = KeyProvInfo(context);
        if (!info.has_value()) _exit(4);
        HCRYPTPROV provider = 0;
        HCRYPTKEY key = 0;
        if (!CryptAcquireContextW(&provider, info->container.c_str(), info->provider.c_str(), info->type,
                                  CRYPT_SILENT)) {
          _exit(5);
        }
        const bool opened = CryptGetUserKey(provider, info->key_spec, &key);
        const bool expected = opened ? info->key_spec == AT_KEYEXCHANGE : GetLastError() == NTE_SILENT_CONTEXT;
        if (key != 0) CryptDestroyKey(key);
        CryptReleaseContext(provider, 0);
        if (!expected) _exit(6);
      }
      CertCloseStore(my, 0);
      if (seen == kProcesses * kEach + 1) _exit(0);
    }
    _exit(7);
  }
  children.push_back(reader);
  close(gate[0]);
  close(gate[1]);  // opens the gate: the readers see the end of the pipe
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "process " << child << ": " << status;
  }

  // Every certificate is there once, each with a key that signs what the tool verifies.
  KvStoreSetPassphraseCallback(
      [](void*, LPCWSTR, DWORD, LPSTR passphrase, DWORD size) -> BOOL {
        return snprintf(passphrase, size, "%s", kSharedPassphrase) > 0;
      },
      nullptr);
  ScopedStore my(OpenMyStore());
  ASSERT_NE(my.get(), nullptr);
  int count = 0;
  PCCERT_CONTEXT context = nullptr;
  while ((context = CertEnumCertificatesInStore(my.get(), context)) != nullptr) ++count;
  EXPECT_EQ(count, kProcesses * kEach + 1);
  const Bytes data = {'s', 'h', 'a', 'r', 'e', 'd'};
  for (const ToolCertificate* made : {&shared, &own[0][0], &own[kProcesses - 1][kEach - 1]}) {
    ScopedCertificate source(CreateContext(made->der));
    ScopedCertificate found(
        CertFindCertificateInStore(my.get(), X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, source.get(), nullptr));
    ASSERT_NE(found.get(), nullptr) << made->pem;
    EXPECT_TRUE(ToolVerifies(files, made->pem, data, SignWithCertificateKey(found.get(), data))) << made->pem;
  }
  KvStoreSetPassphraseCallback(nullptr, nullptr);
  // No temporary file is left behind.
  for (const auto& entry : fs::recursive_directory_iterator(store.path())) {
    EXPECT_NE(entry.path().filename().string().rfind(".tmp-", 0), 0u) << entry.path();
  }
}

}  // namespace
