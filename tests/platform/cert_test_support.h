// Helpers of the certificate and store tests: certificates made by the openssl tool, scoped
// contexts and stores, a private store folder per test, and byte helpers.
#ifndef KVARCHIV_TESTS_PLATFORM_CERT_TEST_SUPPORT_H_
#define KVARCHIV_TESTS_PLATFORM_CERT_TEST_SUPPORT_H_

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "crypt_test_support.h"
#include "kvarchiv/platform.h"

namespace cert_test {

using crypt_test::Bytes;
using crypt_test::FromHex;
using crypt_test::Hex;
using crypt_test::ReadFile;
using crypt_test::RunCommand;
using crypt_test::TempDir;

// A certificate and its key made by the openssl tool: name.pem, name.key, name.der in a folder.
struct ToolCertificate {
  std::string pem;
  std::string key;
  std::string der_path;
  Bytes der;
};

// Runs an openssl command line; adds a failure with its output when it fails.
inline bool Openssl(const std::string& arguments) {
  std::string output;
  if (RunCommand("openssl " + arguments, &output) == 0) return true;
  ADD_FAILURE() << "openssl " << arguments << "\n" << output;
  return false;
}

inline bool Finish(const TempDir& folder, const std::string& name, ToolCertificate* out) {
  out->der_path = folder.File(name + ".der");
  if (!Openssl("x509 -in '" + out->pem + "' -outform DER -out '" + out->der_path + "'")) return false;
  out->der = ReadFile(out->der_path);
  return !out->der.empty();
}

// A self-signed certificate. serial: as `-set_serial` takes it; extra: more `req` arguments.
inline bool MakeSelfSigned(const TempDir& folder, const std::string& name, unsigned bits, const std::string& serial,
                           const std::string& subject, ToolCertificate* out, const std::string& extra = "") {
  out->pem = folder.File(name + ".pem");
  out->key = folder.File(name + ".key");
  return Openssl("req -x509 -newkey rsa:" + std::to_string(bits) + " -nodes -keyout '" + out->key + "' -out '" +
                 out->pem + "' -subj '" + subject + "' -days 30 -set_serial " + serial + " " + extra) &&
         Finish(folder, name, out);
}

// A certificate issued by `issuer` (a certificate made here, with its key).
inline bool MakeIssued(const TempDir& folder, const std::string& name, const ToolCertificate& issuer,
                       const std::string& serial, const std::string& subject, ToolCertificate* out,
                       unsigned bits = 1024) {
  out->pem = folder.File(name + ".pem");
  out->key = folder.File(name + ".key");
  const std::string request = folder.File(name + ".csr");
  return Openssl("req -new -newkey rsa:" + std::to_string(bits) + " -nodes -keyout '" + out->key + "' -out '" +
                 request + "' -subj '" + subject + "'") &&
         Openssl("x509 -req -in '" + request + "' -CA '" + issuer.pem + "' -CAkey '" + issuer.key + "' -set_serial " +
                 serial + " -days 30 -out '" + out->pem + "'") &&
         Finish(folder, name, out);
}

class ScopedCertificate {
 public:
  ScopedCertificate() = default;
  explicit ScopedCertificate(PCCERT_CONTEXT context) : context_(context) {}
  ~ScopedCertificate() { Reset(); }
  ScopedCertificate(const ScopedCertificate&) = delete;
  ScopedCertificate& operator=(const ScopedCertificate&) = delete;
  void Reset(PCCERT_CONTEXT context = nullptr) {
    if (context_ != nullptr) CertFreeCertificateContext(context_);
    context_ = context;
  }
  // Gives the context up to a call that frees it.
  PCCERT_CONTEXT Release() {
    PCCERT_CONTEXT context = context_;
    context_ = nullptr;
    return context;
  }
  PCCERT_CONTEXT get() const { return context_; }
  PCCERT_CONTEXT* out() {
    Reset();
    return &context_;
  }
  const CERT_INFO& info() const { return *context_->pCertInfo; }

 private:
  PCCERT_CONTEXT context_ = nullptr;
};

class ScopedStore {
 public:
  ScopedStore() = default;
  explicit ScopedStore(HCERTSTORE store) : store_(store) {}
  ~ScopedStore() {
    if (store_ != nullptr) CertCloseStore(store_, 0);
  }
  ScopedStore(const ScopedStore&) = delete;
  ScopedStore& operator=(const ScopedStore&) = delete;
  HCERTSTORE get() const { return store_; }

 private:
  HCERTSTORE store_ = nullptr;
};

inline HCERTSTORE OpenMemoryStore() { return CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr); }
inline HCERTSTORE OpenMyStore(DWORD flags = 0) {
  return CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER | flags, L"MY");
}

inline PCCERT_CONTEXT CreateContext(const Bytes& der) {
  return CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, der.data(),
                                      static_cast<DWORD>(der.size()));
}

// Sets (or, with a null value, removes) an environment variable for a scope.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const char* value) : name_(name) {
    if (const char* old = getenv(name)) old_ = std::string(old);
    Set(value);
  }
  ~ScopedEnvironment() { Set(old_.has_value() ? old_->c_str() : nullptr); }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  void Set(const char* value) {
    if (value != nullptr) {
      setenv(name_.c_str(), value, 1);
    } else {
      unsetenv(name_.c_str());
    }
  }
  std::string name_;
  std::optional<std::string> old_;
};

// A store folder of the test's own: KVARCHIV_STORE names it while the object lives.
class PrivateStoreFolder {
 public:
  PrivateStoreFolder() : path_(folder_.File("store")), environment_("KVARCHIV_STORE", path_.c_str()) {}
  const std::string& path() const { return path_; }
  const TempDir& files() const { return folder_; }

 private:
  TempDir folder_;
  std::string path_;
  ScopedEnvironment environment_;
};

// A blob's bytes.
inline Bytes BytesOf(const CRYPT_INTEGER_BLOB& blob) {
  return blob.cbData == 0 ? Bytes() : Bytes(blob.pbData, blob.pbData + blob.cbData);
}
inline Bytes BytesOf(const CRYPT_BIT_BLOB& blob) {
  return blob.cbData == 0 ? Bytes() : Bytes(blob.pbData, blob.pbData + blob.cbData);
}

// An issuer-and-serial certificate identifier pointing into the given blobs.
inline CERT_ID IssuerSerialId(const CERT_NAME_BLOB& issuer, const CRYPT_INTEGER_BLOB& serial) {
  CERT_ID id{};
  id.dwIdChoice = CERT_ID_ISSUER_SERIAL_NUMBER;
  id.IssuerSerialNumber.Issuer = issuer;
  id.IssuerSerialNumber.SerialNumber = serial;
  return id;
}

// The encoded bytes of every certificate a search of the store yields, in order.
inline std::vector<Bytes> FindAll(HCERTSTORE store, DWORD type, const void* para) {
  std::vector<Bytes> found;
  PCCERT_CONTEXT context = nullptr;
  while ((context = CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, type, para, context)) != nullptr) {
    found.emplace_back(context->pbCertEncoded, context->pbCertEncoded + context->cbCertEncoded);
  }
  EXPECT_EQ(GetLastError(), CRYPT_E_NOT_FOUND);
  return found;
}

// The SHA-1 thumbprint the openssl tool gives, as bytes.
inline Bytes ToolThumbprint(const std::string& pem) {
  std::string output;
  if (RunCommand("openssl x509 -in '" + pem + "' -noout -fingerprint -sha1", &output) != 0) return {};
  std::string hex;
  for (char c : output.substr(output.find('=') + 1)) {
    if (isxdigit(static_cast<unsigned char>(c))) hex += c;
  }
  return FromHex(hex);
}

// The key-provider information of a context, or nullopt.
struct ProvInfo {
  std::wstring container;
  std::wstring provider;
  DWORD type = 0;
  DWORD key_spec = 0;
};
inline std::optional<ProvInfo> KeyProvInfo(PCCERT_CONTEXT context) {
  DWORD size = 0;
  if (!CertGetCertificateContextProperty(context, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size)) return std::nullopt;
  std::vector<uint64_t> buffer((size + 7) / 8);
  auto* info = reinterpret_cast<CRYPT_KEY_PROV_INFO*>(buffer.data());
  if (!CertGetCertificateContextProperty(context, CERT_KEY_PROV_INFO_PROP_ID, info, &size)) return std::nullopt;
  ProvInfo result;
  if (info->pwszContainerName != nullptr) result.container = info->pwszContainerName;
  if (info->pwszProvName != nullptr) result.provider = info->pwszProvName;
  result.type = info->dwProvType;
  result.key_spec = info->dwKeySpec;
  return result;
}

inline void SetKeyProvInfo(PCCERT_CONTEXT context, const wchar_t* container, const wchar_t* provider, DWORD type,
                           DWORD key_spec) {
  CRYPT_KEY_PROV_INFO info{};
  info.pwszContainerName = const_cast<wchar_t*>(container);
  info.pwszProvName = const_cast<wchar_t*>(provider);
  info.dwProvType = type;
  info.dwKeySpec = key_spec;
  ASSERT_TRUE(CertSetCertificateContextProperty(context, CERT_KEY_PROV_INFO_PROP_ID, 0, &info))
      << std::hex << GetLastError();
}

// Opens the container of key-provider information in a provider that has SHA-256: the Enhanced
// provider has none, so its containers open in the AES provider, as on Windows.
inline BOOL OpenKeyForSha256(const ProvInfo& info, DWORD flags, HCRYPTPROV* context) {
  const bool enhanced = info.provider == MS_ENHANCED_PROV_W;
  return CryptAcquireContextW(context, info.container.c_str(), enhanced ? MS_ENH_RSA_AES_PROV_W : info.provider.c_str(),
                              enhanced ? PROV_RSA_AES : info.type, flags);
}

// Signs data (SHA-256) with the private key the certificate's key-provider information names;
// the signature big-endian, as other tools take it. Empty on failure, with the reason added.
inline Bytes SignWithCertificateKey(PCCERT_CONTEXT certificate, const Bytes& data, DWORD flags = 0) {
  const std::optional<ProvInfo> info = KeyProvInfo(certificate);
  if (!info.has_value()) {
    ADD_FAILURE() << "no key-provider information";
    return {};
  }
  crypt_test::ScopedContext context;
  crypt_test::ScopedHash hash;
  DWORD length = 0;
  if (!OpenKeyForSha256(*info, flags, context.out()) ||
      !CryptCreateHash(context.get(), CALG_SHA_256, 0, 0, hash.out()) ||
      !CryptHashData(hash.get(), data.data(), static_cast<DWORD>(data.size()), 0) ||
      !CryptSignHashW(hash.get(), info->key_spec, nullptr, 0, nullptr, &length)) {
    ADD_FAILURE() << "signing failed: " << std::hex << GetLastError();
    return {};
  }
  Bytes signature(length);
  if (!CryptSignHashW(hash.get(), info->key_spec, nullptr, 0, signature.data(), &length)) {
    ADD_FAILURE() << "signing failed: " << std::hex << GetLastError();
    return {};
  }
  signature.resize(length);
  return crypt_test::Reversed(signature);
}

// Whether `openssl dgst -sha256 -verify` accepts the signature with the public key of the
// certificate (a PEM or DER file).
inline bool ToolVerifies(const TempDir& folder, const std::string& certificate, const Bytes& data,
                         const Bytes& signature) {
  const std::string data_file = folder.File("signed.data"), signature_file = folder.File("signed.sig");
  const std::string public_key = folder.File("signer.pub");
  crypt_test::WriteFile(data_file, data);
  crypt_test::WriteFile(signature_file, signature);
  const std::string form =
      certificate.size() > 4 && certificate.substr(certificate.size() - 4) == ".der" ? "DER" : "PEM";
  std::string output;
  if (!Openssl("x509 -inform " + form + " -in '" + certificate + "' -noout -pubkey -out '" + public_key + "'")) {
    return false;
  }
  const int status = RunCommand(
      "openssl dgst -sha256 -verify '" + public_key + "' -signature '" + signature_file + "' '" + data_file + "'",
      &output);
  return status == 0 && output.find("Verified OK") != std::string::npos;
}

}  // namespace cert_test

#endif  // KVARCHIV_TESTS_PLATFORM_CERT_TEST_SUPPORT_H_
