/*
 * Keeps element pointers in a doubly linked chain with a count, and guards both with one critical
 * section. The public methods take the lock for their whole run and leave the work to the unlocked
 * helpers, so a search and the change that follows it form one step. An empty list has both end
 * pointers null and a count of 0; Insert, Unlink and DetachAll each keep these three in agreement.
 */
#include "base/object_list.h"

#include <new>

namespace kv {

ObjectList::ObjectList() : count_(0), first_(nullptr), last_(nullptr) { InitializeCriticalSection(&lock_); }

ObjectList::~ObjectList() {
  {
    // The inner scope ends the hold before the critical section is deleted; leaving a deleted one
    // would be an error.
    Locked hold(*this);
    FreeChain(DetachAll());
  }
  DeleteCriticalSection(&lock_);
}

int ObjectList::Add(void* element) {
  if (element == nullptr) return 0;
  Locked hold(*this);
  return InsertUnique(element, false) != nullptr ? 1 : 0;
}

int ObjectList::AddNew(void* element) {
  if (element == nullptr) return 0;
  Locked hold(*this);
  return Insert(element, false) != nullptr ? 1 : 0;
}

int ObjectList::Remove(void* element) {
  Locked hold(*this);
  Node* node = FindNode(element);
  if (node == nullptr) return 0;
  Unlink(node);
  return 1;
}

int ObjectList::RemoveAt(int32_t index) {
  Locked hold(*this);
  Node* node = NodeAt(index);
  if (node == nullptr) return 0;
  Unlink(node);
  return 1;
}

void* ObjectList::GetAt(int32_t index) {
  Locked hold(*this);
  Node* node = NodeAt(index);
  return node != nullptr ? node->element : nullptr;
}

uint32_t ObjectList::Count() {
  Locked hold(*this);
  return count_;
}

ObjectList::Node* ObjectList::FindNode(const void* element) const {
  for (Node* node = first_; node != nullptr; node = node->next) {
    if (node->element == element) return node;
  }
  return nullptr;
}

ObjectList::Node* ObjectList::InsertUnique(void* element, bool at_front) {
  if (element == nullptr || FindNode(element) != nullptr) return nullptr;
  return Insert(element, at_front);
}

ObjectList::Node* ObjectList::Insert(void* element, bool at_front) {
  if (element == nullptr) return nullptr;
  Node* node = new (std::nothrow) Node{nullptr, nullptr, element};
  if (node == nullptr) return nullptr;
  // In an empty list the new node is both ends, so at_front makes no difference.
  if (first_ == nullptr) {
    first_ = last_ = node;
  } else if (at_front) {
    node->next = first_;
    first_->previous = node;
    first_ = node;
  } else {
    node->previous = last_;
    last_->next = node;
    last_ = node;
  }
  ++count_;
  return node;
}

ObjectList::Node* ObjectList::NodeAt(int32_t index) const {
  // Negative values are refused first, because the cast would turn them into large unsigned
  // numbers.
  if (index < 0 || static_cast<uint32_t>(index) >= count_) return nullptr;
  Node* node = first_;
  for (int32_t i = 0; i < index && node != nullptr; ++i) node = node->next;
  return node;
}

void* ObjectList::Unlink(Node* node) {
  // A missing neighbour means the node is an end of the list, so the end pointer moves instead.
  if (node->previous != nullptr) {
    node->previous->next = node->next;
  } else {
    first_ = node->next;
  }
  if (node->next != nullptr) {
    node->next->previous = node->previous;
  } else {
    last_ = node->previous;
  }
  --count_;
  // Read before the delete, as the node is gone afterwards.
  void* element = node->element;
  delete node;
  return element;
}

ObjectList::Node* ObjectList::DetachAll() {
  Node* chain = first_;
  first_ = last_ = nullptr;
  count_ = 0;
  return chain;
}

void ObjectList::FreeChain(Node* chain) {
  while (chain != nullptr) {
    Node* next = chain->next;
    delete chain;
    chain = next;
  }
}

}  // namespace kv
