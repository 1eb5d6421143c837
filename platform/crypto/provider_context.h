// A provider context (HCRYPTPROV): one provider, optionally one key container, and the key pairs
// it holds by key spec.
#ifndef KVPLATFORM_CRYPTO_PROVIDER_CONTEXT_H_
#define KVPLATFORM_CRYPTO_PROVIDER_CONTEXT_H_

#include <memory>
#include <mutex>
#include <string>

#include "crypto/evp_key.h"
#include "crypto/key_container.h"
#include "crypto/providers.h"

namespace kvplatform::crypto {

class ProviderContext {
 public:
  // A context without a container (CRYPT_VERIFYCONTEXT) has has_container false.
  ProviderContext(const Provider& provider, bool has_container, std::wstring container, bool silent)
      : provider_(provider), has_container_(has_container), container_(std::move(container)), silent_(silent) {}

  const Provider& provider() const { return provider_; }
  bool has_container() const { return has_container_; }
  const std::wstring& container() const { return container_; }
  bool silent() const { return silent_; }

  // The key pair for AT_KEYEXCHANGE or AT_SIGNATURE: the one made or imported in this context, else
  // the container's (loaded once). 0, NTE_NO_KEY, or the container source's error.
  DWORD UserKey(DWORD key_spec, PKey* key);

  // Makes a key pair this context's key for a spec; with a container, the container keeps it too.
  DWORD SetUserKey(DWORD key_spec, const PKey& key);

  // The next of the provider's algorithms for PP_ENUMALGS (withdrawn ones left out), from the first
  // one when first is set; null after the last. The position moves on only when advance is set
  // (the caller had room for the answer), as Windows' enumeration does.
  const AlgorithmOffer* NextOffer(bool first, bool advance);

  // References held by handles; guarded by the handle table's lock.
  int references = 1;

 private:
  ContainerName Name() const { return ContainerOf(provider_, container_); }

  const Provider& provider_;
  const bool has_container_;
  const std::wstring container_;
  const bool silent_;
  std::mutex mutex_;
  PKey exchange_;
  PKey signature_;
  std::mutex enumeration_mutex_;
  size_t next_offer_ = 0;  // guarded by enumeration_mutex_
};

// Handles of contexts. Find gives null for a handle that is not live.
HCRYPTPROV AddContext(std::shared_ptr<ProviderContext> context);
std::shared_ptr<ProviderContext> FindContext(HCRYPTPROV handle);
// 0, or ERROR_INVALID_HANDLE for a handle that is not live.
DWORD AddContextReference(HCRYPTPROV handle);
DWORD ReleaseContextReference(HCRYPTPROV handle);

}  // namespace kvplatform::crypto

#endif  // KVPLATFORM_CRYPTO_PROVIDER_CONTEXT_H_
