// CryptImportPublicKeyInfo: an RSA SubjectPublicKeyInfo of a certificate as a public key object.
#include <openssl/decoder.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "crypto/api_call.h"
#include "crypto/library_context.h"
#include "crypto/provider_context.h"
#include "crypto/rsa_key.h"

namespace kvplatform::crypto {
namespace {

// The RSAPublicKey DER of the key's bit string.
DWORD DecodeRsaPublicKey(const CRYPT_BIT_BLOB& bits, PKey* key) {
  if (bits.cbData == 0 || bits.pbData == nullptr || bits.cUnusedBits != 0) return CRYPT_E_ASN1_BADTAG;
  EVP_PKEY* decoded = nullptr;
  std::unique_ptr<OSSL_DECODER_CTX, decltype(&OSSL_DECODER_CTX_free)> decoder(
      OSSL_DECODER_CTX_new_for_pkey(&decoded, "DER", "type-specific", "RSA", EVP_PKEY_PUBLIC_KEY, LibraryContext(),
                                    nullptr),
      OSSL_DECODER_CTX_free);
  const unsigned char* at = bits.pbData;
  size_t left = bits.cbData;
  if (decoder == nullptr || OSSL_DECODER_from_data(decoder.get(), &at, &left) != 1 || decoded == nullptr) {
    EVP_PKEY_free(decoded);
    return CRYPT_E_ASN1_BADTAG;
  }
  *key = AdoptKey(decoded);
  if (left != 0) return CRYPT_E_ASN1_BADTAG;  // bytes after the key
  return 0;
}

// The keys decoded last, by their DER. A certificate's key is imported again for every file it
// receives, and OpenSSL's decoders cost more than the RSA operation the key serves (under the
// library's global locks, so threads importing at once wait for each other); a decoded key is never
// changed, so one object serves every import of the same bytes.
class DecodedKeys {
 public:
  // Throws std::bad_alloc.
  PKey Find(const CRYPT_BIT_BLOB& bits) {
    const std::string der(reinterpret_cast<const char*>(bits.pbData), bits.cbData);
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = keys_.find(der);
    return found == keys_.end() ? nullptr : found->second;
  }
  // Throws std::bad_alloc.
  void Keep(const CRYPT_BIT_BLOB& bits, const PKey& key) {
    std::string der(reinterpret_cast<const char*>(bits.pbData), bits.cbData);
    std::lock_guard<std::mutex> lock(mutex_);
    if (keys_.size() >= kMostKeys) keys_.clear();
    keys_.emplace(std::move(der), key);
  }

 private:
  // An archive's recipients are a handful; a few more cost little.
  static constexpr size_t kMostKeys = 64;
  std::mutex mutex_;
  std::map<std::string, PKey> keys_;
};

DecodedKeys& TheDecodedKeys() {
  static DecodedKeys* keys = new DecodedKeys;  // used until exit
  return *keys;
}

DWORD ImportPublicKeyInfo(HCRYPTPROV handle, DWORD encoding, const CERT_PUBLIC_KEY_INFO* info, HCRYPTKEY* key) {
  std::shared_ptr<ProviderContext> context = FindContext(handle);
  if (context == nullptr) return ERROR_INVALID_HANDLE;
  if (info == nullptr || key == nullptr || (encoding & X509_ASN_ENCODING) == 0) return ERROR_INVALID_PARAMETER;
  if (FindOffer(context->provider(), CALG_RSA_KEYX) == nullptr) return NTE_BAD_ALGID;
  if (info->Algorithm.pszObjId == nullptr || std::strcmp(info->Algorithm.pszObjId, szOID_RSA_RSA) != 0) {
    return NTE_BAD_ALGID;
  }
  const CRYPT_BIT_BLOB& bits = info->PublicKey;
  if (bits.cbData == 0 || bits.pbData == nullptr || bits.cUnusedBits != 0) return CRYPT_E_ASN1_BADTAG;
  PKey rsa = TheDecodedKeys().Find(bits);
  if (rsa == nullptr) {
    if (DWORD error = DecodeRsaPublicKey(info->PublicKey, &rsa)) return error;
    TheDecodedKeys().Keep(info->PublicKey, rsa);
  }
  *key = AddKey(std::make_shared<RsaKey>(context, std::move(rsa), CALG_RSA_KEYX, false));
  return 0;
}

}  // namespace
}  // namespace kvplatform::crypto

using namespace kvplatform::crypto;

extern "C" {

BOOL WINAPI CryptImportPublicKeyInfo(HCRYPTPROV context, DWORD encoding, PCERT_PUBLIC_KEY_INFO info, HCRYPTKEY* key) {
  return CryptCall(Operation::kImportPublicKeyInfo, [&] { return ImportPublicKeyInfo(context, encoding, info, key); });
}

}  // extern "C"
