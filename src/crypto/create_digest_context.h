// CreateDigestContext: the provider context and hash for a MIC digest.
#ifndef KVARCHIV_CRYPTO_CREATE_DIGEST_CONTEXT_H_
#define KVARCHIV_CRYPTO_CREATE_DIGEST_CONTEXT_H_

#include "base/win.h"

namespace kv {

// A hash of the algorithm in the default PROV_RSA_FULL provider, else in "Korvald Enhanced
// Cryptographic Provider" (both without a container). 0 with *context and *hash set (the caller
// destroys the hash before it releases the context), else the failing call's error with both 0.
// Logs 58 (information) when the default provider cannot make the hash; 69 when the second
// provider does not open, 58 when it cannot make the hash (errors).
DWORD CreateDigestContext(ALG_ID algorithm, HCRYPTPROV* context, HCRYPTHASH* hash);

}  // namespace kv

#endif  // KVARCHIV_CRYPTO_CREATE_DIGEST_CONTEXT_H_
