// KorList<T>: a small unlocked list of values, circular through a sentinel node. Used by one
// thread: the recipient records of a file header and lists of text pointers.
#ifndef KVARCHIV_BASE_KOR_LIST_H_
#define KVARCHIV_BASE_KOR_LIST_H_

#include <cstdint>
#include <new>

namespace kv {

template <typename T>
class KorList {
 public:
  struct Node {
    T value;
    Node* next;
    Node* previous;
  };

  // An empty list: the sentinel points to itself both ways. Without memory for the sentinel the
  // list stays empty and refuses every insertion.
  KorList() : head_(new (std::nothrow) Node()), count_(0) {
    if (head_ != nullptr) head_->next = head_->previous = head_;
  }
  KorList(const KorList&) = delete;
  KorList& operator=(const KorList&) = delete;
  virtual ~KorList() {
    if (head_ == nullptr) return;
    while (head_->next != head_) {
      Node* node = head_->next;
      head_->next = node->next;
      node->next->previous = head_;
      delete node;
      --count_;
    }
    delete head_;
    head_ = nullptr;
  }

  // Links a copy of value just before position; returns the new node, or null (nothing changes)
  // without memory or position. Before First() it becomes the first value, before Head() the last.
  Node* InsertBefore(Node* position, const T& value) {
    if (position == nullptr) return nullptr;
    Node* node = new (std::nothrow) Node{value, position, position->previous};
    if (node == nullptr) return nullptr;
    position->previous->next = node;
    position->previous = node;
    ++count_;
    return node;
  }

  // The sentinel: iteration runs from First() along next until it comes back here.
  Node* Head() const { return head_; }
  // The first node, or Head() when the list is empty.
  Node* First() const { return head_ != nullptr ? head_->next : nullptr; }
  // Number of values.
  int32_t Count() const { return count_; }

 private:
  Node* head_;
  int32_t count_;
};

}  // namespace kv

#endif  // KVARCHIV_BASE_KOR_LIST_H_
