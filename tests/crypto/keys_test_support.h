// Shared pieces of the key, DEK-Info and signature tests: scoped CryptoAPI handles, byte helpers,
// session keys made in the stand-in's providers and certificates made by the openssl tool.
#ifndef KVARCHIV_TESTS_CRYPTO_KEYS_TEST_SUPPORT_H_
#define KVARCHIV_TESTS_CRYPTO_KEYS_TEST_SUPPORT_H_

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "../platform/crypt_test_support.h"
#include "../support/aes_provider.h"
#include "base/binary_data.h"
#include "base/win.h"
#include "kvarchiv/platform/kvstore.h"
#include "kvarchiv/platform_testing.h"

namespace kv::test {

using Bytes = std::vector<uint8_t>;
// Temporary folders, files, the openssl tool, hex and key parameters as the CryptoAPI tests have them.
using TempFolder = crypt_test::TempDir;
using crypt_test::Hex;
using crypt_test::KeyParam;
using crypt_test::ReadFile;
using crypt_test::RunCommand;
using crypt_test::WriteFile;

inline Bytes BytesOf(const BinaryData& data) { return Bytes(data.Data(), data.Data() + data.Length()); }
inline Bytes BytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }
inline std::string TextOf(const BinaryData& data) {
  return std::string(reinterpret_cast<const char*>(data.Data()), data.Length());
}
inline Bytes Sequence(uint8_t first, size_t count) {
  Bytes bytes(count);
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(first + i);
  return bytes;
}

class ScopedContext {
 public:
  ScopedContext() = default;
  explicit ScopedContext(const wchar_t* provider, DWORD type = PROV_RSA_FULL) { Open(provider, type); }
  ~ScopedContext() { Reset(); }
  ScopedContext(const ScopedContext&) = delete;
  ScopedContext& operator=(const ScopedContext&) = delete;
  bool Open(const wchar_t* provider, DWORD type = PROV_RSA_FULL) {
    Reset();
    return CryptAcquireContextW(&handle_, nullptr, provider, type, CRYPT_VERIFYCONTEXT) != FALSE;
  }
  void Reset(HCRYPTPROV handle = 0) {
    if (handle_ != 0) CryptReleaseContext(handle_, 0);
    handle_ = handle;
  }
  HCRYPTPROV get() const { return handle_; }
  HCRYPTPROV* out() {
    Reset();
    return &handle_;
  }

 private:
  HCRYPTPROV handle_ = 0;
};

class ScopedKey {
 public:
  ScopedKey() = default;
  ~ScopedKey() { Reset(); }
  ScopedKey(const ScopedKey&) = delete;
  ScopedKey& operator=(const ScopedKey&) = delete;
  void Reset() {
    if (handle_ != 0) CryptDestroyKey(handle_);
    handle_ = 0;
  }
  HCRYPTKEY get() const { return handle_; }
  HCRYPTKEY* out() {
    Reset();
    return &handle_;
  }
  // Gives up the handle without destroying it (a function under test destroyed it).
  void Forget() { handle_ = 0; }

 private:
  HCRYPTKEY handle_ = 0;
};

inline Bytes KeyIv(HCRYPTKEY key) {
  DWORD size = 0;
  if (!CryptGetKeyParam(key, KP_IV, nullptr, &size, 0)) return {};
  Bytes iv(size);
  if (!CryptGetKeyParam(key, KP_IV, iv.data(), &size, 0)) return {};
  iv.resize(size);
  return iv;
}

// An exportable session key generated in a context, with a known IV.
inline bool MakeKey(HCRYPTPROV context, ALG_ID algorithm, DWORD bits, const Bytes& iv, ScopedKey& key) {
  if (!CryptGenKey(context, algorithm, (bits << 16) | CRYPT_EXPORTABLE, key.out())) return false;
  return iv.empty() || CryptSetKeyParam(key.get(), KP_IV, iv.data(), 0) != FALSE;
}

// The raw bytes of a session key that lives in the maker's symmetric provider.
inline Bytes ClearKeyBytes(HCRYPTKEY key) {
  DWORD size = 0;
  if (!CryptExportKey(key, 0, SIMPLEBLOB, 0, nullptr, &size)) return {};
  Bytes blob(size);
  if (!CryptExportKey(key, 0, SIMPLEBLOB, 0, blob.data(), &size) || size < 12) return {};
  return Bytes(blob.begin() + 12, blob.begin() + size);
}

// Puts every provider, algorithm and function of the test controls back when the scope ends.
struct ControlsReset {
  ~ControlsReset() { KvTestResetControls(); }
};

// A self-signed certificate and its key made by the openssl tool: name.pem, name.key (PKCS #8,
// unprotected), name.der and name.pub.pem in the folder.
struct ToolCertificate {
  std::string certificate;  // PEM
  std::string key;          // PEM
  std::string publicKey;    // PEM
  Bytes der;
};

inline bool MakeToolCertificate(const TempFolder& folder, const std::string& name, unsigned bits,
                                const std::string& serial, ToolCertificate& out) {
  out.certificate = folder.File(name + ".pem");
  out.key = folder.File(name + ".key");
  out.publicKey = folder.File(name + ".pub.pem");
  const std::string der = folder.File(name + ".der");
  std::string log;
  const std::string make = "openssl req -x509 -newkey rsa:" + std::to_string(bits) + " -nodes -keyout '" + out.key +
                           "' -out '" + out.certificate + "' -subj '/CN=" + name +
                           "/O=Keys Test' -days 2 -set_serial " + serial;
  if (RunCommand(make, &log) != 0) {
    ADD_FAILURE() << make << "\n" << log;
    return false;
  }
  if (RunCommand("openssl x509 -in '" + out.certificate + "' -outform DER -out '" + der + "'", &log) != 0 ||
      RunCommand("openssl pkey -in '" + out.key + "' -pubout -out '" + out.publicKey + "'", &log) != 0) {
    ADD_FAILURE() << log;
    return false;
  }
  out.der = ReadFile(der);
  return !out.der.empty();
}

// A certificate context of DER bytes, freed with the holder.
class ScopedCertificate {
 public:
  ScopedCertificate() = default;
  explicit ScopedCertificate(PCCERT_CONTEXT context) : context_(context) {}
  explicit ScopedCertificate(const Bytes& der)
      : context_(CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, der.data(),
                                              static_cast<DWORD>(der.size()))) {}
  ~ScopedCertificate() { Reset(); }
  ScopedCertificate(const ScopedCertificate&) = delete;
  ScopedCertificate& operator=(const ScopedCertificate&) = delete;
  void Reset(PCCERT_CONTEXT context = nullptr) {
    if (context_ != nullptr) CertFreeCertificateContext(context_);
    context_ = context;
  }
  PCCERT_CONTEXT get() const { return context_; }
  PCCERT_CONTEXT* out() {
    Reset();
    return &context_;
  }

 private:
  PCCERT_CONTEXT context_ = nullptr;
};

// A test with a certificate store of its own in a fresh temporary folder; the test controls and
// the passphrase callback are put back afterwards.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(folder_.path().empty());
    setenv("KVARCHIV_STORE", folder_.File("store").c_str(), 1);
  }
  void TearDown() override {
    KvTestResetControls();
    KvStoreSetPassphraseCallback(nullptr, nullptr);
  }

  // A certificate made by the openssl tool, imported into the store with its private key under
  // the key spec (kept encrypted under a passphrase when one is given).
  void StoreCertificate(const std::string& name, unsigned bits, const std::string& serial, DWORD keySpec,
                        ScopedCertificate& stored, ToolCertificate* made = nullptr, const char* passphrase = nullptr) {
    ToolCertificate local;
    ToolCertificate& tool = made != nullptr ? *made : local;
    ASSERT_TRUE(MakeToolCertificate(folder_, name, bits, serial, tool));
    ASSERT_TRUE(
        KvStoreImportPem(tool.certificate.c_str(), tool.key.c_str(), nullptr, keySpec, passphrase, stored.out()))
        << GetLastError();
  }

  TempFolder folder_;
};

}  // namespace kv::test

#endif  // KVARCHIV_TESTS_CRYPTO_KEYS_TEST_SUPPORT_H_
