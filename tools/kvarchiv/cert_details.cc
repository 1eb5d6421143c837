/*
 * Looks up a certificate's stored SHA-1 hash and key length and names a cipher, answering an empty
 * string or 0 where the certificate lookups fail.
 */
#include "cert_details.h"

#include <cstdio>

namespace kvtool {

std::string Fingerprint(PCCERT_CONTEXT certificate) {
  if (certificate == nullptr) return std::string();
  BYTE hash[20];
  DWORD size = sizeof hash;
  if (!CertGetCertificateContextProperty(certificate, CERT_SHA1_HASH_PROP_ID, hash, &size)) return std::string();
  std::string text;
  for (DWORD i = 0; i < size; ++i) {
    char pair[4];
    // The colon precedes every pair but the first, so bytes AB and CD give "AB:CD". Four chars
    // hold the colon, two digits and the terminator.
    std::snprintf(pair, sizeof pair, i == 0 ? "%02X" : ":%02X", hash[i]);
    text += pair;
  }
  return text;
}

unsigned PublicKeyBits(PCCERT_CONTEXT certificate) {
  if (certificate == nullptr || certificate->pCertInfo == nullptr) return 0;
  HCRYPTPROV context = 0;
  // CRYPT_VERIFYCONTEXT needs no stored key container, which is enough to import a public key.
  if (!CryptAcquireContextA(&context, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT)) return 0;
  HCRYPTKEY key = 0;
  DWORD bits = 0;
  if (CryptImportPublicKeyInfo(context, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING,
                               &certificate->pCertInfo->SubjectPublicKeyInfo, &key)) {
    DWORD size = sizeof bits;
    if (!CryptGetKeyParam(key, KP_KEYLEN, reinterpret_cast<BYTE*>(&bits), &size, 0)) bits = 0;
    // The key belongs to the context, so it is destroyed before the context is released.
    CryptDestroyKey(key);
  }
  CryptReleaseContext(context, 0);
  return bits;
}

std::string CipherName(ALG_ID algorithm) {
  switch (algorithm) {
    case CALG_AES_128:
      return "aes128";
    case CALG_AES_192:
      return "aes192";
    case CALG_AES_256:
      return "aes256";
    case CALG_3DES:
      return "3des";
    case CALG_DES:
      return "des";
    case CALG_RC2:
      return "rc2";
    case CALG_CAST5:
      return "cast5";
    default: {
      char text[16];
      // An ALG_ID not listed above, such as CALG_RC4, comes out as "0x6801".
      std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(algorithm));
      return text;
    }
  }
}

}  // namespace kvtool
