// Shared ownership of OpenSSL key objects.
#ifndef KVPLATFORM_CRYPTO_EVP_KEY_H_
#define KVPLATFORM_CRYPTO_EVP_KEY_H_

#include <openssl/evp.h>

#include <memory>

namespace kvplatform::crypto {

using PKey = std::shared_ptr<EVP_PKEY>;

// Takes over one reference to key (null gives null). Throws std::bad_alloc, freeing the key.
inline PKey AdoptKey(EVP_PKEY* key) {
  if (key == nullptr) return nullptr;
  try {
    return PKey(key, EVP_PKEY_free);
  } catch (...) {
    EVP_PKEY_free(key);
    throw;
  }
}

}  // namespace kvplatform::crypto

#endif  // KVPLATFORM_CRYPTO_EVP_KEY_H_
