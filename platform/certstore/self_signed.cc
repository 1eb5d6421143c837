// KvStoreCreateSelfSigned.
#include <openssl/bn.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

#include "certstore/cert_call.h"
#include "certstore/store_helpers.h"
#include "crypto/library_context.h"
#include "crypto/providers.h"
#include "kvarchiv/platform/kvstore.h"
#include "kvarchiv/platform/wincrypt.h"

namespace kvplatform::certstore {
namespace {

constexpr DWORD kDefaultKeyBits = 2048;
constexpr int kSerialBytes = 16;
constexpr DWORD kMinKeygenBits = 512;

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Certificate = std::unique_ptr<X509, decltype(&X509_free)>;

// A random positive serial number of 127 bits or fewer.
bool SetRandomSerial(X509* certificate) {
  unsigned char bytes[kSerialBytes];
  if (RAND_bytes_ex(crypto::LibraryContext(), bytes, sizeof bytes, 0) != 1) return false;
  bytes[0] &= 0x7F;
  bytes[sizeof bytes - 1] |= 0x01;  // never zero
  BIGNUM* number = BN_bin2bn(bytes, sizeof bytes, nullptr);
  ASN1_INTEGER* serial = number != nullptr ? BN_to_ASN1_INTEGER(number, nullptr) : nullptr;
  const bool ok = serial != nullptr && X509_set_serialNumber(certificate, serial) == 1;
  ASN1_INTEGER_free(serial);
  BN_free(number);
  return ok;
}

bool AddExtension(X509* certificate, X509V3_CTX* context, int nid, const char* value) {
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, context, nid, value);
  const bool ok = extension != nullptr && X509_add_ext(certificate, extension, -1) == 1;
  X509_EXTENSION_free(extension);
  return ok;
}

bool Build(X509* certificate, EVP_PKEY* key, const char* common_name, DWORD valid_days) {
  X509_NAME* name = X509_get_subject_name(certificate);
  if (X509_set_version(certificate, X509_VERSION_3) != 1 || !SetRandomSerial(certificate) ||
      X509_NAME_add_entry_by_NID(name, NID_commonName, MBSTRING_UTF8,
                                 reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0) != 1 ||
      X509_set_issuer_name(certificate, name) != 1 || X509_gmtime_adj(X509_getm_notBefore(certificate), 0) == nullptr ||
      X509_time_adj_ex(X509_getm_notAfter(certificate), static_cast<int>(valid_days), 0, nullptr) == nullptr ||
      X509_set_pubkey(certificate, key) != 1) {
    return false;
  }
  X509V3_CTX context;
  X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
  return AddExtension(certificate, &context, NID_basic_constraints, "critical,CA:FALSE") &&
         AddExtension(certificate, &context, NID_key_usage, "critical,digitalSignature,keyEncipherment") &&
         AddExtension(certificate, &context, NID_subject_key_identifier, "hash") &&
         X509_sign(certificate, key, EVP_sha256()) > 0;
}

DWORD CreateSelfSigned(const char* common_name, DWORD key_bits, DWORD valid_days, DWORD key_spec, const char* protect,
                       PCCERT_CONTEXT* stored) {
  if (common_name == nullptr || *common_name == '\0' || valid_days == 0 || valid_days > 0x7FFFFFFF) {
    return E_INVALIDARG;
  }
  if (key_bits == 0) key_bits = kDefaultKeyBits;
  // OpenSSL makes no RSA key below 512 bits, whatever the providers accept for imported keys.
  if (key_bits < kMinKeygenBits || key_bits > crypto::kMaxRsaBits || key_bits % 8 != 0) return NTE_BAD_FLAGS;
  Key key(EVP_PKEY_Q_keygen(crypto::LibraryContext(), nullptr, "RSA", static_cast<size_t>(key_bits)), EVP_PKEY_free);
  if (key == nullptr) return NTE_FAIL;
  Certificate certificate(X509_new_ex(crypto::LibraryContext(), nullptr), X509_free);
  if (certificate == nullptr) return NTE_NO_MEMORY;
  if (!Build(certificate.get(), key.get(), common_name, valid_days)) return NTE_FAIL;
  unsigned char* der = nullptr;
  const int length = i2d_X509(certificate.get(), &der);
  if (length <= 0) return NTE_FAIL;
  const DWORD error = StoreWithKey(std::vector<uint8_t>(der, der + length), key.get(), key_spec, protect, stored);
  OPENSSL_free(der);
  return error;
}

}  // namespace
}  // namespace kvplatform::certstore

extern "C" {

BOOL WINAPI KvStoreCreateSelfSigned(LPCSTR common_name, DWORD key_bits, DWORD valid_days, DWORD key_spec,
                                    LPCSTR protect_passphrase, PCCERT_CONTEXT* stored) {
  using namespace kvplatform::certstore;
  return CertCall(
      [&] { return CreateSelfSigned(common_name, key_bits, valid_days, key_spec, protect_passphrase, stored); });
}

}  // extern "C"
