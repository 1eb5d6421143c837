/*
 * Opens provider contexts with a null container name, so no stored key is involved; the caller
 * releases what it gets. Only OpenMakerProviderContext tries a second provider.
 */
#include "crypto/provider_choice.h"

#include "base/local_string.h"
#include "crypto/get_default_rsa_provider_name.h"
#include "crypto/provider_names.h"

namespace kv {

BOOL OpenMachineDefaultRsaContext(HCRYPTPROV* context) {
  LocalWideString name;
  if (!GetDefaultRsaProviderName(name)) return FALSE;
  return CryptAcquireContextW(context, nullptr, name.Get(), PROV_RSA_FULL, CRYPT_VERIFYCONTEXT);
}

BOOL OpenMakerProviderContext(const wchar_t* name, DWORD type, HCRYPTPROV* context, bool* substitute) {
  if (substitute != nullptr) *substitute = false;
  if (CryptAcquireContextW(context, nullptr, name, type, CRYPT_VERIFYCONTEXT)) return TRUE;
  // Kept because the second attempt overwrites the last error.
  const DWORD error = GetLastError();
  if (CryptAcquireContextW(context, nullptr, kAesProviderName, kAesProviderType, CRYPT_VERIFYCONTEXT)) {
    // The caller may need this to pick a blob format, as ImportSessionKey does.
    if (substitute != nullptr) *substitute = true;
    return TRUE;
  }
  SetLastError(error);
  return FALSE;
}

BOOL OpenSymmetricImportContext(HCRYPTPROV* context) {
  return CryptAcquireContextW(context, nullptr, kKorvaldSymmetricProviderName, kKorvaldSymmetricProviderType,
                              CRYPT_VERIFYCONTEXT);
}

BOOL OpenSignatureCheckContext(BOOL signed_and_encrypted, HCRYPTPROV* context) {
  // A null name lets CryptoAPI choose the user's default provider of this type, or the machine's
  // if the user has none.
  return CryptAcquireContextW(context, nullptr, signed_and_encrypted ? kEnhancedProviderName : nullptr, PROV_RSA_FULL,
                              CRYPT_VERIFYCONTEXT);
}

}  // namespace kv
