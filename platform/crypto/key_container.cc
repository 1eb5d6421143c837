// The in-memory key containers, and the choice of the active source.
#include "crypto/key_container.h"

#include <atomic>
#include <map>
#include <mutex>
#include <tuple>

namespace kvplatform::crypto {
namespace {

// Keeps RSA key pairs in a map for the life of the process and decides which container source
// callers get. Each method of the in-memory source takes the mutex for its whole run, and each
// stored key holds one OpenSSL reference owned by the map. An atomic pointer holds the installed
// source; while it is null, callers are given the in-memory one.
class MemoryContainers final : public KeyContainerSource {
 public:
  DWORD Open(const ContainerName& name) override {
    std::lock_guard<std::mutex> lock(mutex_);
    return containers_.count(KeyOf(name)) != 0 ? 0 : NTE_BAD_KEYSET;
  }

  DWORD Create(const ContainerName& name) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // try_emplace leaves an existing container and its keys alone and reports that nothing was
    // inserted.
    return containers_.try_emplace(KeyOf(name)).second ? 0 : NTE_EXISTS;
  }

  DWORD Delete(const ContainerName& name) override {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = containers_.find(KeyOf(name));
    if (found == containers_.end()) return NTE_BAD_KEYSET;
    // Drops only the map's reference, so a context that has already loaded the key can go on using
    // it. Freeing a null slot does nothing.
    EVP_PKEY_free(found->second.exchange);
    EVP_PKEY_free(found->second.signature);
    containers_.erase(found);
    return 0;
  }

  DWORD LoadKey(const ContainerName& name, DWORD key_spec, bool, EVP_PKEY** key) override {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = containers_.find(KeyOf(name));
    if (found == containers_.end()) return NTE_BAD_KEYSET;
    EVP_PKEY* stored = key_spec == AT_SIGNATURE ? found->second.signature : found->second.exchange;
    // The caller's reference is taken under the lock, so a concurrent Delete cannot free the key
    // first.
    if (stored == nullptr || !EVP_PKEY_up_ref(stored)) return NTE_NO_KEY;
    *key = stored;
    return 0;
  }

  DWORD StoreKey(const ContainerName& name, DWORD key_spec, EVP_PKEY* key) override {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = containers_.find(KeyOf(name));
    if (found == containers_.end()) return NTE_BAD_KEYSET;
    // The new reference comes before the old key is freed; otherwise storing the key already in
    // the slot could free it.
    if (!EVP_PKEY_up_ref(key)) return NTE_NO_MEMORY;
    EVP_PKEY*& slot = key_spec == AT_SIGNATURE ? found->second.signature : found->second.exchange;
    EVP_PKEY_free(slot);
    slot = key;
    return 0;
  }

 private:
  struct Keys {
    EVP_PKEY* exchange = nullptr;
    EVP_PKEY* signature = nullptr;
  };
  using Key = std::tuple<std::wstring, DWORD, std::wstring>;

  // All three parts identify a container, so the same container name under two providers gives two
  // containers.
  static Key KeyOf(const ContainerName& name) { return {name.provider, name.provider_type, name.container}; }

  std::mutex mutex_;
  std::map<Key, Keys> containers_;
};

MemoryContainers& TheMemoryContainers() {
  static MemoryContainers* containers = new MemoryContainers;  // used until exit
  return *containers;
}

std::atomic<KeyContainerSource*> g_installed{nullptr};

}  // namespace

KeyContainerSource* InstallKeyContainerSource(KeyContainerSource* source) {
  // One atomic swap, so concurrent installs each get the source they replaced. The result is not
  // null even when nothing was installed.
  KeyContainerSource* previous = g_installed.exchange(source);
  return previous != nullptr ? previous : &TheMemoryContainers();
}

KeyContainerSource& ActiveKeyContainerSource() {
  KeyContainerSource* installed = g_installed.load();
  return installed != nullptr ? *installed : TheMemoryContainers();
}

}  // namespace kvplatform::crypto
