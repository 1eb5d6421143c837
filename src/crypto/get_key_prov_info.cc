/*
 * Reads the property in two calls, size and then content; KeySpecOf takes dwKeySpec from that
 * block and frees it.
 */
#include "crypto/get_key_prov_info.h"

#include <cstdlib>

namespace kv {

CRYPT_KEY_PROV_INFO* GetKeyProvInfo(PCCERT_CONTEXT certificate, DWORD* size) {
  DWORD needed = 0;
  *size = 0;
  if (!CertGetCertificateContextProperty(certificate, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &needed) || needed == 0) {
    return nullptr;
  }
  // The strings the structure points to lie in this block too, so one free releases everything.
  auto* info = static_cast<CRYPT_KEY_PROV_INFO*>(malloc(needed));
  if (info == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (!CertGetCertificateContextProperty(certificate, CERT_KEY_PROV_INFO_PROP_ID, info, &needed) || needed == 0) {
    free(info);
    return nullptr;
  }
  *size = needed;
  return info;
}

DWORD KeySpecOf(PCCERT_CONTEXT certificate) {
  DWORD size = 0;
  CRYPT_KEY_PROV_INFO* info = GetKeyProvInfo(certificate, &size);
  // A failed read gives 0 as well, just like a missing property.
  if (info == nullptr) return 0;
  const DWORD key_spec = info->dwKeySpec;
  free(info);
  return key_spec;
}

}  // namespace kv
