// For tests: replaces the global operator new and delete of one test program (include this header
// in exactly one file of the program) so that a test can
//  - see the bytes of each watched block at the moment it is given back (was it wiped?),
//  - count the watched blocks that are still live (did a clear or a destructor free them?),
//  - make a chosen nothrow allocation fail (does the caller report memory exhaustion?).
// Every form is served by malloc and free, so the sanitizers still check each block. The
// replacements are kept out of line: inlined, the compiler would see free() meet a new expression.
#ifndef KV_TESTS_BASE_HEAP_PROBE_H_
#define KV_TESTS_BASE_HEAP_PROBE_H_

#include <cstddef>
#include <cstdlib>
#include <new>

namespace heap_probe {

// Blocks allocated while watching are recorded (up to kSlots at a time) until they are freed.
constexpr int kSlots = 1024;
struct Slot {
  void* block;
  std::size_t size;
  bool array;  // from new[]: a data block rather than an object
};
inline Slot gSlots[kSlots];
inline bool gWatching = false;
inline int gFreed = 0;           // watched new[] blocks given back
inline int gFreedDirty = 0;      // ... of which some byte was not zero
inline int gLive = 0;            // watched blocks of either form not yet given back
inline int gFailCountdown = -1;  // nothrow allocations to let through before one fails; -1: none

// Starts watching with fresh counters.
inline void Watch() {
  for (Slot& s : gSlots) s = Slot{nullptr, 0, false};
  gFreed = gFreedDirty = gLive = 0;
  gWatching = true;
}
// Stops watching and forgets the blocks still live, so that later frees (from any thread) touch
// no shared state.
inline void StopWatching() {
  gWatching = false;
  for (Slot& s : gSlots) s = Slot{nullptr, 0, false};
  gLive = 0;
}

// The nothrow allocation after the next `after` ones fails (0: the very next one).
inline void FailNothrowAllocation(int after) { gFailCountdown = after; }
inline void StopFailing() { gFailCountdown = -1; }

// Stops watching and failing when the scope ends, also when an assertion returns early.
struct Scope {
  Scope() { Watch(); }
  ~Scope() {
    StopWatching();
    StopFailing();
  }
};

inline void* Allocate(std::size_t size, bool nothrow, bool array) {
  if (nothrow && gFailCountdown >= 0 && gFailCountdown-- == 0) return nullptr;
  void* block = std::malloc(size != 0 ? size : 1);
  if (block != nullptr && gWatching) {
    for (Slot& s : gSlots) {
      if (s.block == nullptr) {
        s = Slot{block, size, array};
        ++gLive;
        break;
      }
    }
  }
  return block;
}

inline void Free(void* block) {
  if (block == nullptr) return;
  for (int i = 0; gLive > 0 && i < kSlots; ++i) {
    Slot& s = gSlots[i];
    if (s.block != block) continue;
    if (s.array) {
      const unsigned char* bytes = static_cast<const unsigned char*>(block);
      bool dirty = false;
      for (std::size_t k = 0; k < s.size; ++k) dirty = dirty || bytes[k] != 0;
      ++gFreed;
      if (dirty) ++gFreedDirty;
    }
    --gLive;
    s = Slot{nullptr, 0, false};
    break;
  }
  std::free(block);
}

}  // namespace heap_probe

__attribute__((noinline)) void* operator new(std::size_t size) {
  void* block = heap_probe::Allocate(size, false, false);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}
__attribute__((noinline)) void* operator new[](std::size_t size) {
  void* block = heap_probe::Allocate(size, false, true);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}
__attribute__((noinline)) void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return heap_probe::Allocate(size, true, false);
}
__attribute__((noinline)) void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return heap_probe::Allocate(size, true, true);
}
__attribute__((noinline)) void operator delete(void* block) noexcept { heap_probe::Free(block); }
__attribute__((noinline)) void operator delete[](void* block) noexcept { heap_probe::Free(block); }
__attribute__((noinline)) void operator delete(void* block, std::size_t) noexcept { heap_probe::Free(block); }
__attribute__((noinline)) void operator delete[](void* block, std::size_t) noexcept { heap_probe::Free(block); }
__attribute__((noinline)) void operator delete(void* block, const std::nothrow_t&) noexcept { heap_probe::Free(block); }
__attribute__((noinline)) void operator delete[](void* block, const std::nothrow_t&) noexcept {
  heap_probe::Free(block);
}

#endif  // KV_TESTS_BASE_HEAP_PROBE_H_
