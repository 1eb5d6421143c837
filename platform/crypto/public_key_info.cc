// CryptImportPublicKeyInfo: an RSA SubjectPublicKeyInfo of a certificate as a public key object.
#include <openssl/decoder.h>

#include <cstring>
#include <memory>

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

DWORD ImportPublicKeyInfo(HCRYPTPROV handle, DWORD encoding, const CERT_PUBLIC_KEY_INFO* info, HCRYPTKEY* key) {
  std::shared_ptr<ProviderContext> context = FindContext(handle);
  if (context == nullptr) return ERROR_INVALID_HANDLE;
  if (info == nullptr || key == nullptr || (encoding & X509_ASN_ENCODING) == 0) return ERROR_INVALID_PARAMETER;
  if (FindOffer(context->provider(), CALG_RSA_KEYX) == nullptr) return NTE_BAD_ALGID;
  if (info->Algorithm.pszObjId == nullptr || std::strcmp(info->Algorithm.pszObjId, szOID_RSA_RSA) != 0) {
    return NTE_BAD_ALGID;
  }
  PKey rsa;
  if (DWORD error = DecodeRsaPublicKey(info->PublicKey, &rsa)) return error;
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
