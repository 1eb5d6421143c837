// Provider contexts and their handles.
#include "crypto/provider_context.h"

#include "crypto/handle_table.h"

namespace kvplatform::crypto {
namespace {

// Holds the live provider contexts by handle, along with each context's key pairs and its place in
// the algorithm enumeration. A key pair is loaded from the active container source on first need
// and then served from the context. Handle references are counted inside the table's Update, and
// the last release removes the handle, while keys made in the context keep the object alive.
HandleTable<ProviderContext>& Contexts() {
  static HandleTable<ProviderContext>* table = new HandleTable<ProviderContext>(0x01);  // used until exit
  return *table;
}

}  // namespace

const AlgorithmOffer* ProviderContext::NextOffer(bool first, bool advance) {
  // A lock of its own lets enumeration proceed while UserKey waits for a container under mutex_.
  std::lock_guard<std::mutex> lock(enumeration_mutex_);
  const std::span<const AlgorithmOffer> offers = provider_.offers;
  size_t position = first ? 0 : next_offer_;
  while (position < offers.size() && FindOffer(provider_, offers[position].id) == nullptr) ++position;
  // Stores the place after the offer returned. With three offers and the second withdrawn,
  // position 1 skips to 2 and 3 is stored, so the next call returns null.
  if (advance) next_offer_ = position < offers.size() ? position + 1 : position;
  return position < offers.size() ? &offers[position] : nullptr;
}

DWORD ProviderContext::UserKey(DWORD key_spec, PKey* key) {
  std::lock_guard<std::mutex> lock(mutex_);
  PKey& slot = key_spec == AT_SIGNATURE ? signature_ : exchange_;
  // The lock stays held while loading, so two threads do not load the same key twice. A failed
  // load leaves the slot empty and the next call tries again.
  if (slot == nullptr && has_container_) {
    EVP_PKEY* loaded = nullptr;
    const DWORD error = ActiveKeyContainerSource().LoadKey(Name(), key_spec, silent_, &loaded);
    if (error != 0) return error;
    slot = AdoptKey(loaded);
  }
  if (slot == nullptr) return NTE_NO_KEY;
  *key = slot;
  return 0;
}

DWORD ProviderContext::SetUserKey(DWORD key_spec, const PKey& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (has_container_) {
    // The container goes first, so if it refuses, the context keeps its previous key.
    const DWORD error = ActiveKeyContainerSource().StoreKey(Name(), key_spec, key.get());
    if (error != 0) return error;
  }
  (key_spec == AT_SIGNATURE ? signature_ : exchange_) = key;
  return 0;
}

HCRYPTPROV AddContext(std::shared_ptr<ProviderContext> context) { return Contexts().Add(std::move(context)); }

std::shared_ptr<ProviderContext> FindContext(HCRYPTPROV handle) { return Contexts().Find(handle); }

DWORD AddContextReference(HCRYPTPROV handle) {
  std::shared_ptr<ProviderContext> removed;
  const bool live = Contexts().Update(
      handle,
      [](ProviderContext& context) {
        // Returning false tells Update to keep the entry.
        ++context.references;
        return false;
      },
      &removed);
  return live ? 0 : ERROR_INVALID_HANDLE;
}

DWORD ReleaseContextReference(HCRYPTPROV handle) {
  std::shared_ptr<ProviderContext> removed;
  // The entry goes when the count reaches zero: after one acquire and one added reference, the
  // first release leaves 1 and the second removes the handle.
  const bool live = Contexts().Update(
      handle, [](ProviderContext& context) { return --context.references == 0; }, &removed);
  return live ? 0 : ERROR_INVALID_HANDLE;
}

}  // namespace kvplatform::crypto
