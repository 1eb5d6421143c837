// KvStoreImportPem and KvStoreImportPfx.
#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <cstring>
#include <memory>

#include "certstore/cert_call.h"
#include "certstore/my_store_files.h"
#include "certstore/private_key_file.h"
#include "certstore/store_files.h"
#include "certstore/store_helpers.h"
#include "kvarchiv/platform/kvstore.h"
#include "kvarchiv/platform/wincrypt.h"

namespace kvplatform::certstore {
namespace {

DWORD ImportPem(const char* certificate_file, const char* key_file, const char* key_password, DWORD key_spec,
                const char* protect, PCCERT_CONTEXT* stored) {
  // The certificate is read and parsed first and the key second; StoreWithKey runs only once both
  // are at hand, so an earlier failure stores nothing.
  if (certificate_file == nullptr) return E_INVALIDARG;
  std::vector<uint8_t> bytes;
  if (DWORD error = ReadWholeFile(certificate_file, &bytes)) return error;
  std::shared_ptr<const CertificateData> data;
  if (!ParseCertificateFile(bytes, &data)) return CRYPT_E_NOT_FOUND;
  crypto::SecureBytes pem;
  // Without a key file the certificate file is read a second time, which serves a PEM file holding
  // both blocks. This copy goes into SecureBytes because it contains the private key.
  if (DWORD error = ReadWholeFile(key_file != nullptr ? key_file : certificate_file, &pem)) return error;
  EVP_PKEY* key = nullptr;
  const size_t password_length = key_password != nullptr ? std::strlen(key_password) : 0;
  if (DWORD error = DecodePrivateKey(pem, key_password, password_length, &key)) return error;
  // The key still belongs to this function after the call, so it is freed below whether storing
  // succeeded or failed.
  const DWORD error = StoreWithKey(data->encoded(), key, key_spec, protect, stored);
  EVP_PKEY_free(key);
  return error;
}

DWORD ImportPfx(const char* pfx_file, const char* password, DWORD key_spec, const char* protect,
                PCCERT_CONTEXT* stored) {
  if (pfx_file == nullptr) return E_INVALIDARG;
  std::vector<uint8_t> bytes;
  if (DWORD error = ReadWholeFile(pfx_file, &bytes)) return error;
  // d2i_PKCS12 moves the pointer it is given past what it read, so it gets this copy.
  const unsigned char* at = bytes.data();
  std::unique_ptr<PKCS12, decltype(&PKCS12_free)> pfx(d2i_PKCS12(nullptr, &at, static_cast<long>(bytes.size())),
                                                      PKCS12_free);
  if (pfx == nullptr) return CRYPT_E_ASN1_BADTAG;
  // A MAC that does not verify means the password is wrong (an empty one may be given as null).
  if (PKCS12_mac_present(pfx.get()) && PKCS12_verify_mac(pfx.get(), password, -1) != 1 &&
      (password != nullptr || PKCS12_verify_mac(pfx.get(), "", 0) != 1)) {
    // A given password gets one try. A null one is tried again as the empty string, because
    // PKCS#12 derives different MAC keys from the two.
    return NTE_INCORRECT_PASSWORD;
  }
  EVP_PKEY* key = nullptr;
  X509* certificate = nullptr;
  // Where a MAC is present, the password has already passed it, so a failure here is not reported
  // as a wrong password. The last null drops further certificates in the file.
  if (PKCS12_parse(pfx.get(), password, &key, &certificate, nullptr) != 1) return NTE_BAD_ALGID;
  // Parsing can succeed on a file that lacks the key or the certificate, and the pointer then
  // stays null.
  DWORD error = key == nullptr || certificate == nullptr ? CRYPT_E_NOT_FOUND : 0;
  unsigned char* der = nullptr;
  // With der null, i2d_X509 allocates the buffer itself, which is why OPENSSL_free releases it.
  // From here errors are carried in a variable so that control reaches the frees below, which
  // accept null.
  const int length = error == 0 ? i2d_X509(certificate, &der) : 0;
  if (error == 0 && length <= 0) error = CRYPT_E_ASN1_CORRUPT;
  if (error == 0) error = StoreWithKey(std::vector<uint8_t>(der, der + length), key, key_spec, protect, stored);
  OPENSSL_free(der);
  X509_free(certificate);
  EVP_PKEY_free(key);
  return error;
}

}  // namespace
}  // namespace kvplatform::certstore

using namespace kvplatform::certstore;

extern "C" {

BOOL WINAPI KvStoreImportPem(LPCSTR certificate_file, LPCSTR key_file, LPCSTR key_password, DWORD key_spec,
                             LPCSTR protect_passphrase, PCCERT_CONTEXT* stored) {
  return CertCall(
      [&] { return ImportPem(certificate_file, key_file, key_password, key_spec, protect_passphrase, stored); });
}

BOOL WINAPI KvStoreImportPfx(LPCSTR pfx_file, LPCSTR password, DWORD key_spec, LPCSTR protect_passphrase,
                             PCCERT_CONTEXT* stored) {
  return CertCall([&] { return ImportPfx(pfx_file, password, key_spec, protect_passphrase, stored); });
}

}  // extern "C"
