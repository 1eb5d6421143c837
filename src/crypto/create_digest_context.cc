/*
 * Makes a hash in the default provider and, if that provider does not open or lacks the algorithm,
 * tries once more in the enhanced one. The outputs stay 0 until both handles exist, so a failure
 * leaves the caller nothing to release.
 */
#include "crypto/create_digest_context.h"

#include "base/log_messages.h"
#include "crypto/provider_choice.h"
#include "crypto/provider_names.h"

namespace kv {

DWORD CreateDigestContext(ALG_ID algorithm, HCRYPTPROV* context, HCRYPTHASH* hash) {
  *context = 0;
  *hash = 0;
  HCRYPTPROV opened = 0;
  HCRYPTHASH made = 0;
  if (CryptAcquireContextW(&opened, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT)) {
    if (CryptCreateHash(opened, algorithm, 0, 0, &made)) {
      *context = opened;
      *hash = made;
      return 0;
    }
    KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_INFO, kMsgHash);
    CryptReleaseContext(opened, 0);
  }

  if (!OpenMakerProviderContext(kKorvaldEnhancedProviderName, PROV_RSA_FULL, &opened)) {
    // Saved before logging and releasing, as either may change the thread's last error.
    const DWORD error = GetLastError();
    KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, kMsgDigestProvider);
    return error;
  }
  if (!CryptCreateHash(opened, algorithm, 0, 0, &made)) {
    const DWORD error = GetLastError();
    KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, kMsgHash);
    CryptReleaseContext(opened, 0);
    return error;
  }
  *context = opened;
  *hash = made;
  return 0;
}

}  // namespace kv
