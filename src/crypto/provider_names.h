// The providers the library opens by name, with their types. Passed exactly as spelled here.
#ifndef KVARCHIV_CRYPTO_PROVIDER_NAMES_H_
#define KVARCHIV_CRYPTO_PROVIDER_NAMES_H_

#include "base/win.h"

namespace kv {

// Replaces the base provider when a certificate names it; checks signatures of signed-and-encrypted
// files on the synchronous path.
constexpr wchar_t kEnhancedProviderName[] = L"Microsoft Enhanced Cryptographic Provider v1.0";
// The maker's RSA provider: second choice for digests, third for session keys.
constexpr wchar_t kKorvaldEnhancedProviderName[] = L"Korvald Enhanced Cryptographic Provider";
// The maker's symmetric provider: last choice for session keys, and the home of session keys
// decrypted outside the recipient's provider.
constexpr wchar_t kKorvaldSymmetricProviderName[] = L"Korvald Symmetric Cryptographic Provider";
constexpr DWORD kKorvaldSymmetricProviderType = 101;
// Stands in for either of the maker's providers where they are not installed (stock Windows): the
// Microsoft provider that has AES and SHA-256, which its PROV_RSA_FULL namesakes lack.
constexpr wchar_t kAesProviderName[] = L"Microsoft Enhanced RSA and AES Cryptographic Provider";
constexpr DWORD kAesProviderType = PROV_RSA_AES;

}  // namespace kv

#endif  // KVARCHIV_CRYPTO_PROVIDER_NAMES_H_
