// One encoded certificate and its CERT_INFO, filled from the DER by OpenSSL. Immutable once
// parsed; the contexts of one certificate in several stores share it.
#ifndef KVPLATFORM_CERTSTORE_CERTIFICATE_DATA_H_
#define KVPLATFORM_CERTSTORE_CERTIFICATE_DATA_H_

#include <openssl/x509.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kvarchiv/platform/wincert.h"

namespace kvplatform::certstore {

constexpr size_t kThumbprintBytes = 20;

class CertificateData {
 public:
  // Parses the DER of one certificate (bytes after it are ignored). 0, or CRYPT_E_ASN1_EOD for
  // bytes cut short, CRYPT_E_ASN1_BADTAG for bytes that do not start a SEQUENCE,
  // CRYPT_E_ASN1_CORRUPT for anything else OpenSSL refuses.
  static DWORD Parse(const uint8_t* encoded, size_t size, std::shared_ptr<const CertificateData>* out);

  ~CertificateData();
  CertificateData(const CertificateData&) = delete;
  CertificateData& operator=(const CertificateData&) = delete;

  // The certificate's own DER bytes.
  const std::vector<uint8_t>& encoded() const { return encoded_; }
  // The CERT_INFO; everything it points to lives in this object.
  const CERT_INFO& info() const { return info_; }
  // The SHA-1 of the encoded bytes.
  const uint8_t* thumbprint() const { return thumbprint_; }
  // OpenSSL's form, for names and extensions.
  const X509* x509() const { return x509_; }

 private:
  CertificateData() = default;
  DWORD Fill();

  struct Extension {
    std::string oid;
    std::vector<uint8_t> value;
  };

  std::vector<uint8_t> encoded_;
  X509* x509_ = nullptr;
  uint8_t thumbprint_[kThumbprintBytes] = {};
  CERT_INFO info_{};
  std::vector<uint8_t> serial_;
  std::string signature_oid_;
  std::vector<uint8_t> signature_parameters_;
  std::vector<uint8_t> issuer_;
  std::vector<uint8_t> subject_;
  std::string key_oid_;
  std::vector<uint8_t> key_parameters_;
  std::vector<uint8_t> public_key_;
  std::vector<uint8_t> issuer_unique_id_;
  std::vector<uint8_t> subject_unique_id_;
  std::vector<Extension> extensions_;
  std::vector<CERT_EXTENSION> extension_records_;
};

}  // namespace kvplatform::certstore

#endif  // KVPLATFORM_CERTSTORE_CERTIFICATE_DATA_H_
