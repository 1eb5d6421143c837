// What the test controls have changed, as the CryptoAPI functions consult it.
#ifndef KVPLATFORM_CRYPTO_TEST_CONTROLS_H_
#define KVPLATFORM_CRYPTO_TEST_CONTROLS_H_

#include "crypto/operations.h"
#include "kvarchiv/platform/wincert.h"

namespace kvplatform::crypto {

// The error armed for this call of the operation (and counts the call), or 0 when none is armed.
// Costs one atomic load while nothing is armed.
DWORD TakeArmedFailure(Operation operation);

// Whether a provider (by its index in the provider table) or one of its algorithms is withdrawn.
bool IsProviderWithdrawn(int provider_index);
bool IsAlgorithmWithdrawn(int provider_index, ALG_ID algorithm);

}  // namespace kvplatform::crypto

#endif  // KVPLATFORM_CRYPTO_TEST_CONTROLS_H_
