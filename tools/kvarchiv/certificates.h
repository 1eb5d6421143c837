// Certificates as the tool handles them: owning wrappers, the store's entries by name, files in
// PEM or DER, and the texts the listings print.
#ifndef KVARCHIV_TOOL_CERTIFICATES_H_
#define KVARCHIV_TOOL_CERTIFICATES_H_

#include <cstdint>
#include <string>
#include <vector>

#include "kvarchiv/kvarchiv.h"

namespace kvtool {

// Owns one reference to a certificate context.
class Certificate {
 public:
  Certificate() = default;
  explicit Certificate(PCCERT_CONTEXT context) : context_(context) {}
  ~Certificate() { Reset(); }
  Certificate(Certificate&& other) noexcept : context_(other.context_) { other.context_ = nullptr; }
  Certificate& operator=(Certificate&& other) noexcept;
  Certificate(const Certificate&) = delete;
  Certificate& operator=(const Certificate&) = delete;

  PCCERT_CONTEXT get() const { return context_; }
  explicit operator bool() const { return context_ != nullptr; }
  void Reset();

 private:
  PCCERT_CONTEXT context_ = nullptr;
};

// Owns the current user's "MY" store, which lives in the store folder.
class MyStore {
 public:
  MyStore();
  ~MyStore();
  MyStore(const MyStore&) = delete;
  MyStore& operator=(const MyStore&) = delete;

  HCERTSTORE get() const { return store_; }
  explicit operator bool() const { return store_ != nullptr; }
  // The last error of the open when it failed.
  uint32_t error() const { return error_; }

 private:
  HCERTSTORE store_ = nullptr;
  uint32_t error_ = 0;
};

// The subject's common name, or empty.
std::string CommonName(PCCERT_CONTEXT certificate);
// "CN=..., OU=..., O=..." of the subject, or of the issuer.
std::string NameText(PCCERT_CONTEXT certificate, bool issuer);
// The serial number in hexadecimal, most significant byte first, as openssl shows it.
std::string SerialHex(PCCERT_CONTEXT certificate);

// Whether two contexts hold the same encoded certificate, byte for byte.
bool SameCertificate(PCCERT_CONTEXT a, PCCERT_CONTEXT b);

// The SHA-256 fingerprint of the encoded certificate: "AB:CD:...", as openssl prints it.
std::string Sha256Fingerprint(PCCERT_CONTEXT certificate);

// "CN=alice, SHA-256 AB:CD:..."
std::string SubjectAndFingerprint(PCCERT_CONTEXT certificate);

// A store entry as the store keeps it: the name it goes by (unique in the store), and whether it
// is a trust anchor and holds its key.
struct StoreEntry {
  std::string name;
  Certificate certificate;
  bool anchor = false;
  bool has_key = false;
};

// Every entry of the store in its order, or false with *error.
bool ListStore(std::vector<StoreEntry>* entries, uint32_t* error);

// The store entry whose name is name (exact), or an empty Certificate with *error set:
// CRYPT_E_NOT_FOUND when there is none, or the store's own failure. The store is read anew.
Certificate FindByName(const MyStore& store, const std::string& name, uint32_t* error);

// A certificate file, PEM (the first certificate in it) or DER. Empty with *reason on failure.
Certificate LoadCertificateFile(const std::string& path, std::string* reason);

// The certificate as PEM text.
std::string ToPem(PCCERT_CONTEXT certificate);

}  // namespace kvtool

#endif  // KVARCHIV_TOOL_CERTIFICATES_H_
