// What the store helpers of kvstore.h share: putting a certificate with its private key into the
// "MY" store, and reading a stored certificate's key-provider information.
#ifndef KVPLATFORM_CERTSTORE_STORE_HELPERS_H_
#define KVPLATFORM_CERTSTORE_STORE_HELPERS_H_

#include <openssl/evp.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "certstore/key_prov_info.h"

namespace kvplatform::certstore {

// Writes the key (encrypted under protect when it is given and not empty) into a container named
// after the certificate's SHA-1, then the certificate, naming that container, the enhanced
// provider, PROV_RSA_FULL and key_spec (0: AT_KEYEXCHANGE), into "MY", replacing it if present.
// *stored (if given) receives the store's context. 0 or the error.
DWORD StoreWithKey(const std::vector<uint8_t>& der, EVP_PKEY* key, DWORD key_spec, const char* protect,
                   PCCERT_CONTEXT* stored);

// The key-provider information of a live context, if it has one.
std::optional<KeyProvInfo> KeyProvInfoOf(PCCERT_CONTEXT context);

}  // namespace kvplatform::certstore

#endif  // KVPLATFORM_CERTSTORE_STORE_HELPERS_H_
