// ObjectList: a doubly linked list of untyped element pointers guarded by its own critical
// section. The list stores pointers and never copies, owns or releases an element; subclasses add
// element types and ownership.
#ifndef KVARCHIV_BASE_OBJECT_LIST_H_
#define KVARCHIV_BASE_OBJECT_LIST_H_

#include <cstdint>

#include "base/win.h"

namespace kv {

class ObjectList {
 public:
  // One element of the list.
  struct Node {
    Node* previous;
    Node* next;
    void* element;
  };

  ObjectList();
  // Frees the nodes; the elements are untouched.
  virtual ~ObjectList();
  ObjectList(const ObjectList&) = delete;
  ObjectList& operator=(const ObjectList&) = delete;

  // Appends element: 1; 0 for null, for a pointer already present, or without memory.
  int Add(void* element);
  // Appends an element the caller has just made, which therefore cannot be in the list yet, without
  // searching for it (Add's search makes filling a long list quadratic): 1; 0 for null or without
  // memory. The list's elements stay distinct only because the caller's element is new.
  int AddNew(void* element);
  // Unlinks the first node holding element (not released): 1, or 0 when absent.
  int Remove(void* element);
  // Unlinks the node index steps from the first (element not released): 1, or 0 when there is none.
  int RemoveAt(int32_t index);
  // The element index steps from the first, or null when index is negative or not below the count.
  // Borrowed: valid while the element stays in the list.
  void* GetAt(int32_t index);
  // Number of elements.
  uint32_t Count();

 protected:
  // Holds the list's lock for a scope; the lock is re-entrant for the owning thread.
  class Locked {
   public:
    explicit Locked(ObjectList& list) : list_(list) { EnterCriticalSection(&list_.lock_); }
    ~Locked() { LeaveCriticalSection(&list_.lock_); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

   private:
    ObjectList& list_;
  };

  // The rest runs unlocked: callers hold the lock, or own the list alone (destructors).
  // The first node holding element, or null.
  Node* FindNode(const void* element) const;
  // A new node for element before the first or after the last; null for a null or present
  // element, or without memory.
  Node* InsertUnique(void* element, bool at_front);
  // The same without the search for a present element: for elements known not to be in the list.
  Node* Insert(void* element, bool at_front);
  // The node index steps from the first, or null.
  Node* NodeAt(int32_t index) const;
  // Unlinks and frees node; returns its element.
  void* Unlink(Node* node);
  // Detaches every node: the list is empty and the caller owns the returned chain (linked by next).
  Node* DetachAll();
  // Frees a chain returned by DetachAll (elements untouched).
  static void FreeChain(Node* chain);

  Node* First() const { return first_; }
  Node* Last() const { return last_; }

 private:
  CRITICAL_SECTION lock_;
  uint32_t count_;
  Node* first_;
  Node* last_;
};

}  // namespace kv

#endif  // KVARCHIV_BASE_OBJECT_LIST_H_
