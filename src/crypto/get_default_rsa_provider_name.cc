/*
 * Asks CryptoAPI twice, first for the size in bytes and then for the name itself.
 */
#include "crypto/get_default_rsa_provider_name.h"

namespace kv {

BOOL GetDefaultRsaProviderName(LocalWideString& name) {
  DWORD bytes = 0;
  if (!CryptGetDefaultProviderW(PROV_RSA_FULL, nullptr, CRYPT_MACHINE_DEFAULT, nullptr, &bytes)) {
    name.Release();
    return FALSE;
  }
  const unsigned characters = bytes / sizeof(wchar_t);
  if (!name.Allocate(characters)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  // One wchar_t more than the size asked for: 40 characters give 82 bytes.
  DWORD room = (characters + 1) * sizeof(wchar_t);
  if (!CryptGetDefaultProviderW(PROV_RSA_FULL, nullptr, CRYPT_MACHINE_DEFAULT, name.Buffer(), &room)) {
    // Saved because Release could replace the last error.
    const DWORD error = GetLastError();
    name.Release();
    SetLastError(error);
    return FALSE;
  }
  return TRUE;
}

}  // namespace kv
