// The live objects behind one family of CryptoAPI handles. A handle is a number of its family
// that is never given out twice, so a released or foreign handle is refused instead of reaching
// freed memory or an object of another kind.
#ifndef KVPLATFORM_CRYPTO_HANDLE_TABLE_H_
#define KVPLATFORM_CRYPTO_HANDLE_TABLE_H_

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <utility>

namespace kvplatform::crypto {

// The handles are spread over shards of their own lock, so that threads making and releasing
// keys and hashes at the same time do not all wait for one table.
template <typename T>
class HandleTable {
 public:
  // Handles of the family are tag << 56 | a running number.
  explicit HandleTable(uintptr_t tag) : next_(tag << 56) {}

  // Enters an object and returns its new handle. Throws std::bad_alloc.
  uintptr_t Add(std::shared_ptr<T> object) {
    const uintptr_t handle = ++next_;
    Shard& shard = ShardOf(handle);
    std::unique_lock<std::shared_mutex> lock(shard.mutex);
    shard.objects.emplace(handle, std::move(object));
    return handle;
  }

  // The object of a live handle, or null. The reference keeps it alive while the caller uses it.
  std::shared_ptr<T> Find(uintptr_t handle) const {
    const Shard& shard = ShardOf(handle);
    std::shared_lock<std::shared_mutex> lock(shard.mutex);
    auto found = shard.objects.find(handle);
    return found == shard.objects.end() ? nullptr : found->second;
  }

  // Removes a handle and returns its object, or null when it is not live.
  std::shared_ptr<T> Take(uintptr_t handle) {
    Shard& shard = ShardOf(handle);
    std::unique_lock<std::shared_mutex> lock(shard.mutex);
    auto found = shard.objects.find(handle);
    if (found == shard.objects.end()) return nullptr;
    std::shared_ptr<T> object = std::move(found->second);
    shard.objects.erase(found);
    return object;
  }

  // Runs change (T&) -> bool under the table's exclusive lock; the handle is removed when it
  // returns true. False when the handle is not live. For reference counts that must not race.
  template <typename Change>
  bool Update(uintptr_t handle, Change&& change, std::shared_ptr<T>* removed) {
    Shard& shard = ShardOf(handle);
    std::unique_lock<std::shared_mutex> lock(shard.mutex);
    auto found = shard.objects.find(handle);
    if (found == shard.objects.end()) return false;
    if (change(*found->second)) {
      *removed = std::move(found->second);
      shard.objects.erase(found);
    }
    return true;
  }

 private:
  static constexpr size_t kShards = 16;
  // A cache line each, so that the shards' locks do not share one.
  struct alignas(64) Shard {
    mutable std::shared_mutex mutex;
    std::unordered_map<uintptr_t, std::shared_ptr<T>> objects;
  };

  // Handles are given out in turn, so the low bits spread them evenly.
  Shard& ShardOf(uintptr_t handle) { return shards_[handle % kShards]; }
  const Shard& ShardOf(uintptr_t handle) const { return shards_[handle % kShards]; }

  std::array<Shard, kShards> shards_;
  std::atomic<uintptr_t> next_;
};

}  // namespace kvplatform::crypto

#endif  // KVPLATFORM_CRYPTO_HANDLE_TABLE_H_
