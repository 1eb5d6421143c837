#include "api/handle_registry.h"

#include <new>

namespace kv {

namespace {

// Size of the first table; the table doubles whenever it would become more than half full.
constexpr size_t kInitialCapacity = 16;

// Spreads the aligned, clustered bits of an address over the whole word (the finaliser of
// MurmurHash3), so that neighbouring objects land in distant slots.
size_t Mix(uintptr_t key) {
  uint64_t h = key;
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  h *= 0xC4CEB9FE1A85EC53ull;
  h ^= h >> 33;
  return static_cast<size_t>(h);
}

class Locked {
 public:
  explicit Locked(CRITICAL_SECTION* lock) : lock_(lock) { EnterCriticalSection(lock_); }
  ~Locked() { LeaveCriticalSection(lock_); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

 private:
  CRITICAL_SECTION* lock_;
};

// A registry in static storage that is constructed on first use and never destroyed.
template <int Family>
HandleRegistry& FamilyRegistry() {
  alignas(HandleRegistry) static unsigned char storage[sizeof(HandleRegistry)];
  static HandleRegistry* const registry = new (storage) HandleRegistry();
  return *registry;
}

}  // namespace

HandleRegistry::HandleRegistry() : slots_(nullptr), capacity_(0), count_(0) { InitializeCriticalSection(&lock_); }

HandleRegistry::~HandleRegistry() {
  delete[] slots_;
  DeleteCriticalSection(&lock_);
}

size_t HandleRegistry::SlotOf(uintptr_t key) const {
  const size_t mask = capacity_ - 1;
  size_t i = Mix(key) & mask;
  while (slots_[i] != 0 && slots_[i] != key) i = (i + 1) & mask;
  return i;
}

int HandleRegistry::Grow() {
  const size_t capacity = capacity_ == 0 ? kInitialCapacity : capacity_ * 2;
  uintptr_t* slots = new (std::nothrow) uintptr_t[capacity]();
  if (slots == nullptr) return 0;
  uintptr_t* old_slots = slots_;
  const size_t old_capacity = capacity_;
  slots_ = slots;
  capacity_ = capacity;
  for (size_t i = 0; i < old_capacity; ++i) {
    if (old_slots[i] != 0) slots_[SlotOf(old_slots[i])] = old_slots[i];
  }
  delete[] old_slots;
  return 1;
}

int HandleRegistry::Register(const void* object) {
  const uintptr_t key = reinterpret_cast<uintptr_t>(object);
  if (key == 0) return 0;
  Locked locked(&lock_);
  if ((count_ + 1) * 2 > capacity_ && !Grow()) return 0;
  const size_t i = SlotOf(key);
  if (slots_[i] == 0) {
    slots_[i] = key;
    ++count_;
  }
  return 1;
}

int HandleRegistry::Unregister(const void* object) {
  const uintptr_t key = reinterpret_cast<uintptr_t>(object);
  if (key == 0) return 0;
  Locked locked(&lock_);
  if (count_ == 0) return 0;
  size_t hole = SlotOf(key);
  if (slots_[hole] == 0) return 0;
  // Backward-shift deletion: pull later members of the probe run into the hole, unless their
  // home slot lies cyclically after the hole, so that every member stays reachable from its home.
  const size_t mask = capacity_ - 1;
  for (size_t j = (hole + 1) & mask; slots_[j] != 0; j = (j + 1) & mask) {
    const size_t home = Mix(slots_[j]) & mask;
    const bool stays = hole <= j ? (hole < home && home <= j) : (hole < home || home <= j);
    if (!stays) {
      slots_[hole] = slots_[j];
      hole = j;
    }
  }
  slots_[hole] = 0;
  --count_;
  return 1;
}

int HandleRegistry::Contains(const void* object) const {
  const uintptr_t key = reinterpret_cast<uintptr_t>(object);
  if (key == 0) return 0;
  Locked locked(&lock_);
  if (count_ == 0) return 0;
  return slots_[SlotOf(key)] == key ? 1 : 0;
}

HandleRegistry& EncoderHandles() { return FamilyRegistry<0>(); }
HandleRegistry& DecoderHandles() { return FamilyRegistry<1>(); }
HandleRegistry& ArchiveHandles() { return FamilyRegistry<2>(); }

}  // namespace kv
