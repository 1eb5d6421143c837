// ContextCache: the private-key contexts an archive engine or streaming decoder has opened, keyed
// by the certificate's issuer and serial number, so that each key container is opened once.
#ifndef KVARCHIV_CRYPTO_CONTEXT_CACHE_H_
#define KVARCHIV_CRYPTO_CONTEXT_CACHE_H_

#include <cstdint>

#include "base/object_list.h"
#include "base/win.h"

namespace kv {

// One entry; the cache owns one reference to the context and the two copies.
struct CachedContext {
  HCRYPTPROV context;
  uint32_t serialLength;
  uint8_t* serial;  // followed by a zero byte; null when the length is 0
  uint32_t issuerLength;
  uint8_t* issuer;  // followed by a zero byte; null when the length is 0
  uint32_t keySpec;
};

// A certificate's serial number and issuer name as its CERT_INFO holds them (not copied).
struct ContextCacheKey {
  uint32_t serialLength;
  const uint8_t* serial;
  uint32_t issuerLength;
  const uint8_t* issuer;
};

// The key of a certificate.
inline ContextCacheKey CacheKeyOf(const CERT_INFO& info) {
  return {info.SerialNumber.cbData, info.SerialNumber.pbData, info.Issuer.cbData, info.Issuer.pbData};
}

class ContextCache : public ObjectList {
 public:
  ContextCache() = default;
  // Releases every entry.
  ~ContextCache() override;

  // The context and key spec cached for the key (bytes compared over their lengths), in the order
  // of addition. The context stays the cache's: the caller must not release it, and takes its own
  // reference (CryptContextAddRef) to hand it on. false when there is none.
  bool FindContext(const ContextCacheKey& key, HCRYPTPROV* context, DWORD* key_spec);

  // Caches the context under the key. TRUE also when the key is cached already (nothing is then
  // stored): either way the caller must no longer release the context it passed. FALSE when memory
  // runs out; the caller still owns and releases its context.
  BOOL AddContext(HCRYPTPROV context, const ContextCacheKey& key, DWORD key_spec);

  // Releases every context once and empties the cache.
  void ReleaseAll();
};

}  // namespace kv

#endif  // KVARCHIV_CRYPTO_CONTEXT_CACHE_H_
