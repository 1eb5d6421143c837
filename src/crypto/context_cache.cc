/*
 * Keeps opened key contexts in a locked list, searched linearly by issuer and serial number.
 * AddContext looks the key up first and stores a new entry only when none matches, copying the
 * key's bytes so that the certificate may go away afterwards. Ownership of a context passes to the
 * cache on success, and ReleaseAll, also run by the destructor, gives every reference back.
 */
#include "crypto/context_cache.h"

#include <cstring>
#include <new>

namespace kv {
namespace {

// The length test comes first, so memcmp never reads past the shorter blob, and two empty blobs
// match without their pointers being used.
bool SameBlob(uint32_t length, const uint8_t* bytes, uint32_t other_length, const uint8_t* other) {
  return length == other_length && (length == 0 || std::memcmp(bytes, other, length) == 0);
}

// A heap copy followed by a zero byte; null for length 0, and (with *failed set) without memory.
uint8_t* CopyBlob(const uint8_t* bytes, uint32_t length, bool* failed) {
  if (length == 0) return nullptr;
  // Widened before adding 1, so that where size_t exceeds 32 bits a length of 0xFFFFFFFF does not
  // wrap to 0.
  auto* copy = new (std::nothrow) uint8_t[static_cast<size_t>(length) + 1];
  if (copy == nullptr) {
    *failed = true;
    return nullptr;
  }
  std::memcpy(copy, bytes, length);
  copy[length] = 0;
  return copy;
}

// Leaves the context alone: on a failed add it is still the caller's, and ReleaseAll releases it
// separately.
void FreeEntry(CachedContext* entry) {
  delete[] entry->serial;
  delete[] entry->issuer;
  delete entry;
}

}  // namespace

ContextCache::~ContextCache() {
  if (First() != nullptr) ReleaseAll();
}

bool ContextCache::FindContext(const ContextCacheKey& key, HCRYPTPROV* context, DWORD* key_spec) {
  if (First() == nullptr) return false;
  Locked hold(*this);
  for (Node* node = First(); node != nullptr; node = node->next) {
    const auto* entry = static_cast<const CachedContext*>(node->element);
    // Both parts must match, since a serial number is unique only within one issuer.
    if (SameBlob(entry->issuerLength, entry->issuer, key.issuerLength, key.issuer) &&
        SameBlob(entry->serialLength, entry->serial, key.serialLength, key.serial)) {
      *context = entry->context;
      *key_spec = entry->keySpec;
      return true;
    }
  }
  return false;
}

BOOL ContextCache::AddContext(HCRYPTPROV context, const ContextCacheKey& key, DWORD key_spec) {
  HCRYPTPROV cached = 0;
  DWORD cached_spec = 0;
  if (FindContext(key, &cached, &cached_spec)) {
    // The cache keeps the context it has; the one passed is the caller's no more and goes.
    if (cached != context) CryptReleaseContext(context, 0);
    return TRUE;
  }
  bool failed = false;
  auto* entry =
      new (std::nothrow) CachedContext{context, key.serialLength, nullptr, key.issuerLength, nullptr, key_spec};
  if (entry == nullptr) return FALSE;
  entry->serial = CopyBlob(key.serial, key.serialLength, &failed);
  entry->issuer = CopyBlob(key.issuer, key.issuerLength, &failed);
  if (!failed) {
    Locked hold(*this);
    if (InsertUnique(entry, false) != nullptr) return TRUE;
  }
  FreeEntry(entry);
  return FALSE;
}

void ContextCache::ReleaseAll() {
  Locked hold(*this);
  Node* chain = DetachAll();
  for (Node* node = chain; node != nullptr; node = node->next) {
    auto* entry = static_cast<CachedContext*>(node->element);
    CryptReleaseContext(entry->context, 0);
    FreeEntry(entry);
  }
  // The nodes go last, because the loop reads node->next after freeing each node's entry.
  FreeChain(chain);
}

}  // namespace kv
