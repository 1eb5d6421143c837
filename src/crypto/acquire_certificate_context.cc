/*
 * Reads a certificate's key-provider information, swaps the base provider's name for the enhanced
 * one, and opens the named container with the result.
 */
#include "crypto/acquire_certificate_context.h"

#include <cstdlib>

#include "base/local_string.h"
#include "crypto/get_key_prov_info.h"
#include "crypto/provider_names.h"

namespace kv {

BOOL AcquireCertificateContext(PCCERT_CONTEXT certificate, DWORD flags, HCRYPTPROV* context, DWORD* key_spec) {
  if (certificate == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DWORD size = 0;
  CRYPT_KEY_PROV_INFO* info = GetKeyProvInfo(certificate, &size);
  if (info == nullptr) return FALSE;

  LocalWideString container(info->pwszContainerName);
  LocalWideString provider(info->pwszProvName);
  // The enhanced provider offers the longer keys and the ciphers the base one lacks.
  if (provider.IsBaseProviderName() == 0) provider.Assign(kEnhancedProviderName);
  // Written before the container is opened, so the caller may find it set even when the result is
  // FALSE.
  if (key_spec != nullptr) *key_spec = info->dwKeySpec;

  BOOL result = FALSE;
  if (container.IsEmpty() || provider.IsEmpty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
  } else {
    result = CryptAcquireContextW(context, container.Get(), provider.Get(), info->dwProvType, flags);
  }
  // Freed only here because the open call above still reads dwProvType from it.
  free(info);
  return result;
}

}  // namespace kv
