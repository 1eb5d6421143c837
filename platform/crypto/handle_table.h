// The live objects behind one family of CryptoAPI handles. A handle is a number of its family
// that is never given out twice, so a released or foreign handle is refused instead of reaching
// freed memory or an object of another kind.
#ifndef KVPLATFORM_CRYPTO_HANDLE_TABLE_H_
#define KVPLATFORM_CRYPTO_HANDLE_TABLE_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <utility>

namespace kvplatform::crypto {

template <typename T>
class HandleTable {
 public:
  // Handles of the family are tag << 56 | a running number.
  explicit HandleTable(uintptr_t tag) : next_(tag << 56) {}

  // Enters an object and returns its new handle. Throws std::bad_alloc.
  uintptr_t Add(std::shared_ptr<T> object) {
    std::unique_lock<std::shared_mutex> lock(mutex_);
    const uintptr_t handle = ++next_;
    objects_.emplace(handle, std::move(object));
    return handle;
  }

  // The object of a live handle, or null. The reference keeps it alive while the caller uses it.
  std::shared_ptr<T> Find(uintptr_t handle) const {
    std::shared_lock<std::shared_mutex> lock(mutex_);
    auto found = objects_.find(handle);
    return found == objects_.end() ? nullptr : found->second;
  }

  // Removes a handle and returns its object, or null when it is not live.
  std::shared_ptr<T> Take(uintptr_t handle) {
    std::unique_lock<std::shared_mutex> lock(mutex_);
    auto found = objects_.find(handle);
    if (found == objects_.end()) return nullptr;
    std::shared_ptr<T> object = std::move(found->second);
    objects_.erase(found);
    return object;
  }

  // Runs change (T&) -> bool under the table's exclusive lock; the handle is removed when it
  // returns true. False when the handle is not live. For reference counts that must not race.
  template <typename Change>
  bool Update(uintptr_t handle, Change&& change, std::shared_ptr<T>* removed) {
    std::unique_lock<std::shared_mutex> lock(mutex_);
    auto found = objects_.find(handle);
    if (found == objects_.end()) return false;
    if (change(*found->second)) {
      *removed = std::move(found->second);
      objects_.erase(found);
    }
    return true;
  }

 private:
  mutable std::shared_mutex mutex_;
  std::unordered_map<uintptr_t, std::shared_ptr<T>> objects_;
  uintptr_t next_;
};

}  // namespace kvplatform::crypto

#endif  // KVPLATFORM_CRYPTO_HANDLE_TABLE_H_
