// RefCountedList<T>: an ObjectList of reference-counted elements that holds one reference to each.
// T needs only a Release() that drops one reference (and destroys the element at the last);
// the element type may stay incomplete wherever the list is merely declared.
#ifndef KVARCHIV_BASE_REF_COUNTED_LIST_H_
#define KVARCHIV_BASE_REF_COUNTED_LIST_H_

#include <cstdint>

#include "base/object_list.h"

namespace kv {

template <typename T>
class RefCountedList : public ObjectList {
 public:
  RefCountedList() = default;
  // Releases every element; runs unlocked, as only the owner's destruction reaches it.
  ~RefCountedList() override { ReleaseChain(DetachAll()); }

  // The element index steps from the first, or null. Borrowed: no reference is added.
  virtual T* GetAt(int32_t index) { return static_cast<T*>(ObjectList::GetAt(index)); }
  // Appends element, taking over the caller's reference: 1; 0 (the caller keeps it) for null, for an
  // element already present, or without memory.
  virtual int Add(T* element) { return ObjectList::Add(element); }
  // Appends an element the caller has just made (so not in the list), taking over its reference,
  // without Add's search: 1; 0 (the caller keeps it) for null or without memory.
  int AddNew(T* element) { return ObjectList::AddNew(element); }
  // Unlinks element without releasing it: the list's reference passes to the caller. 1, or 0 when absent.
  virtual int Remove(T* element) { return ObjectList::Remove(element); }

  // Releases every element and empties the list; always 1. The elements are released after the
  // lock is left, so an element's destruction never runs inside this list's lock.
  int Clear() {
    Node* chain;
    {
      Locked hold(*this);
      chain = DetachAll();
    }
    ReleaseChain(chain);
    return 1;
  }

 private:
  static void ReleaseChain(Node* chain) {
    while (chain != nullptr) {
      Node* next = chain->next;
      static_cast<T*>(chain->element)->Release();
      delete chain;
      chain = next;
    }
  }
};

}  // namespace kv

#endif  // KVARCHIV_BASE_REF_COUNTED_LIST_H_
