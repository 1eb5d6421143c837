// HandleRegistry: the set of live objects of one handle family. A handle is valid for its family
// exactly while its object is registered, so a released handle or one of another family is
// refused instead of being used.
#ifndef KVARCHIV_API_HANDLE_REGISTRY_H_
#define KVARCHIV_API_HANDLE_REGISTRY_H_

#include <cstddef>
#include <cstdint>

#include "base/win.h"

namespace kv {

class HandleRegistry {
 public:
  HandleRegistry();
  ~HandleRegistry();

  HandleRegistry(const HandleRegistry&) = delete;
  HandleRegistry& operator=(const HandleRegistry&) = delete;

  // Adds a live object. 0 for null or when memory for the set runs out; the object is then no
  // valid handle.
  int Register(const void* object);
  // Removes an object: 1 if it was registered, else 0. Test and removal are one step, so two
  // releases of one handle cannot both succeed.
  int Unregister(const void* object);
  // 1 while the object is registered.
  int Contains(const void* object) const;

 private:
  // Slot that holds key, or the empty slot where it would go. Needs a table.
  size_t SlotOf(uintptr_t key) const;
  // Doubles the table (or makes the first one); 0 when memory runs out.
  int Grow();

  mutable CRITICAL_SECTION lock_;
  uintptr_t* slots_;  // open addressing, linear probing; 0 marks an empty slot
  size_t capacity_;   // a power of two, or 0 before the first registration
  size_t count_;
};

// The live objects of each family. They are never destroyed, so that calls made while the process
// exits still find them.
HandleRegistry& EncoderHandles();
HandleRegistry& DecoderHandles();
HandleRegistry& ArchiveHandles();

}  // namespace kv

#endif  // KVARCHIV_API_HANDLE_REGISTRY_H_
