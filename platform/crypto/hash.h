// A hash object (HCRYPTHASH): a digest being computed, or its finished value.
#ifndef KVPLATFORM_CRYPTO_HASH_H_
#define KVPLATFORM_CRYPTO_HASH_H_

#include <nettle/md2.h>
#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <mutex>

#include "crypto/algorithms.h"
#include "crypto/provider_context.h"

namespace kvplatform::crypto {

// Safe to use from several threads; each operation locks the hash.
class Hash {
 public:
  // NTE_BAD_ALGID when OpenSSL does not offer the digest.
  static DWORD Make(std::shared_ptr<ProviderContext> context, const HashAlgorithm& algorithm,
                    std::shared_ptr<Hash>* hash);
  Hash(std::shared_ptr<ProviderContext> context, const HashAlgorithm& algorithm)
      : context_(std::move(context)), algorithm_(algorithm) {}
  ~Hash();
  Hash(const Hash&) = delete;
  Hash& operator=(const Hash&) = delete;

  const HashAlgorithm& algorithm() const { return algorithm_; }
  ProviderContext& context() const { return *context_; }

  // Adds data; NTE_BAD_HASH_STATE once the value is final.
  DWORD Update(const uint8_t* data, size_t length);
  // Finishes the hash (if it is not yet) and copies its value (algorithm().size bytes) to value.
  DWORD Value(uint8_t* value);
  // Makes value (algorithm().size bytes) the hash's final value.
  void SetValue(const uint8_t* value);

 private:
  std::shared_ptr<ProviderContext> context_;
  const HashAlgorithm& algorithm_;
  std::mutex mutex_;
  EVP_MD_CTX* digest_ = nullptr;  // null for MD2
  md2_ctx md2_{};
  bool finished_ = false;
  uint8_t value_[EVP_MAX_MD_SIZE] = {};
};

// Handles of hashes; Find gives null for a handle that is not live.
HCRYPTHASH AddHash(std::shared_ptr<Hash> hash);
std::shared_ptr<Hash> FindHash(HCRYPTHASH handle);
std::shared_ptr<Hash> TakeHash(HCRYPTHASH handle);

}  // namespace kvplatform::crypto

#endif  // KVPLATFORM_CRYPTO_HASH_H_
