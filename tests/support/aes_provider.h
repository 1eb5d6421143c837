// The provider that tests ask for AES session keys and SHA-2 digests: "Microsoft Enhanced RSA and
// AES Cryptographic Provider" (PROV_RSA_AES), as on Windows. Its PROV_RSA_FULL namesakes (the
// Enhanced and Base providers) refuse both with NTE_BAD_ALGID there and in the stand-in alike.
#ifndef KVARCHIV_TESTS_SUPPORT_AES_PROVIDER_H_
#define KVARCHIV_TESTS_SUPPORT_AES_PROVIDER_H_

#include "kvarchiv/platform.h"

namespace kvtest {

inline constexpr const wchar_t* kAesProviderName = MS_ENH_RSA_AES_PROV_W;
inline constexpr DWORD kAesProviderType = PROV_RSA_AES;

// A context of the AES provider without a key container; FALSE with the platform's error.
inline BOOL AcquireAesContext(HCRYPTPROV* context) {
  return CryptAcquireContextW(context, nullptr, kAesProviderName, kAesProviderType, CRYPT_VERIFYCONTEXT);
}

}  // namespace kvtest

#endif  // KVARCHIV_TESTS_SUPPORT_AES_PROVIDER_H_
