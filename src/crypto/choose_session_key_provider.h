// ChooseSessionKeyProvider: the provider context in which a file's session key is generated.
#ifndef KVARCHIV_CRYPTO_CHOOSE_SESSION_KEY_PROVIDER_H_
#define KVARCHIV_CRYPTO_CHOOSE_SESSION_KEY_PROVIDER_H_

#include "base/win.h"

namespace kv {

// Generates a session key of the algorithm and key bits in a context: 0 with the key, or the error
// (the shape of GenerateSessionKey).
using SessionKeyGenerator = DWORD (*)(HCRYPTPROV context, ALG_ID algorithm, DWORD key_bits, HCRYPTKEY* key);

// With *context set (the caller's), the key is generated there and nowhere else: a failure logs 56
// and is the result. Otherwise the machine default PROV_RSA_FULL provider (by its name), "Korvald
// Enhanced Cryptographic Provider" and "Korvald Symmetric Cryptographic Provider" are tried in
// turn (each logged as 84 with its name): the first that yields a key and takes a second reference
// ends the search, *context then owning that reference and *key the key. When none does: log 78,
// and the error of the last key generation tried when it failed, else 0xC0ED0073.
DWORD ChooseSessionKeyProvider(ALG_ID algorithm, DWORD key_bits, SessionKeyGenerator generate, HCRYPTPROV* context,
                               HCRYPTKEY* key);

}  // namespace kv

#endif  // KVARCHIV_CRYPTO_CHOOSE_SESSION_KEY_PROVIDER_H_
