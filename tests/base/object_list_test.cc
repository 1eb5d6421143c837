// ObjectList: insertion rules, links after removal, bounds of GetAt, what its destruction frees,
// and use of one list from two threads.
#include "base/object_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <thread>
#include <vector>

#include "heap_probe.h"

namespace kv {
namespace {

// Shows the links, as a subclass (the context cache) sees them.
class LinkedList : public ObjectList {
 public:
  // Follows next from First() to the end. It takes no lock, so the tests call it only while a
  // single thread uses the list.
  std::vector<void*> Forward() const {
    std::vector<void*> out;
    for (Node* n = First(); n != nullptr; n = n->next) out.push_back(n->element);
    return out;
  }
  // Follows previous from Last() and puts each element in front of those already gathered, so the
  // result is in forward order. It equals Forward() only if both directions of links agree.
  std::vector<void*> Backward() const {
    std::vector<void*> out;
    for (Node* n = Last(); n != nullptr; n = n->previous) out.insert(out.begin(), n->element);
    return out;
  }
  // Both ends must be null: a removal of the last node that reset just one end would fail here.
  bool Empty() const { return First() == nullptr && Last() == nullptr; }
  // InsertUnique is called with the list's lock held, as the Locked object lasts until the return.
  // Passing true places the element first; a null result means it was refused.
  Node* InsertAtFront(void* element) {
    Locked hold(*this);
    return InsertUnique(element, true);
  }
};

TEST(ObjectListTest, AddRefusesNullAndDuplicates) {
  int a = 0, b = 0;
  LinkedList list;
  EXPECT_EQ(list.Add(nullptr), 0);
  EXPECT_EQ(list.Add(&a), 1);
  EXPECT_EQ(list.Add(&b), 1);
  EXPECT_EQ(list.Add(&a), 0);
  EXPECT_EQ(list.Count(), 2u);
  EXPECT_EQ(list.Forward(), (std::vector<void*>{&a, &b}));
  // &b sits at the end of the list here, so the duplicate check has to look past the first node,
  // and the refused element must not move to the front.
  EXPECT_EQ(list.InsertAtFront(&b), nullptr);
  EXPECT_EQ(list.InsertAtFront(nullptr), nullptr);
  int c = 0;
  EXPECT_NE(list.InsertAtFront(&c), nullptr);
  EXPECT_EQ(list.Forward(), (std::vector<void*>{&c, &a, &b}));
  EXPECT_EQ(list.Backward(), list.Forward());
}

// Valid indexes run from 0 to Count() - 1: with two elements, 2 is just past the end. An index
// outside that range gives null, as does 0 on an empty list.
TEST(ObjectListTest, GetAtBounds) {
  int a = 0, b = 0;
  ObjectList list;
  EXPECT_EQ(list.GetAt(0), nullptr);
  list.Add(&a);
  list.Add(&b);
  EXPECT_EQ(list.GetAt(0), &a);
  EXPECT_EQ(list.GetAt(1), &b);
  EXPECT_EQ(list.GetAt(2), nullptr);
  EXPECT_EQ(list.GetAt(-1), nullptr);
}

TEST(ObjectListTest, RemovalKeepsTheLinks) {
  int e[3] = {};
  const struct {
    const char* name;
    // True removes through RemoveAt(which), false through Remove(&e[which]); both must relink the
    // neighbours in the same way.
    bool by_index;
    int which;
    std::vector<void*> rest;
  } cases[] = {
      {"first", false, 0, {&e[1], &e[2]}},        {"middle", false, 1, {&e[0], &e[2]}},
      {"last", false, 2, {&e[0], &e[1]}},         {"first by index", true, 0, {&e[1], &e[2]}},
      {"last by index", true, 2, {&e[0], &e[1]}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new list for each case, so each removal starts from e[0], e[1], e[2] and leaves two
    // elements.
    LinkedList list;
    for (int& x : e) list.Add(&x);
    EXPECT_EQ(c.by_index ? list.RemoveAt(c.which) : list.Remove(&e[c.which]), 1);
    EXPECT_EQ(list.Forward(), c.rest);
    EXPECT_EQ(list.Backward(), c.rest);
    EXPECT_EQ(list.Count(), 2u);
  }

  // With one element the node is first and last at once. The misses come before the real removal,
  // to show that a failed call leaves the element in place.
  LinkedList only;
  only.Add(&e[0]);
  EXPECT_EQ(only.Remove(&e[1]), 0);
  EXPECT_EQ(only.RemoveAt(1), 0);
  EXPECT_EQ(only.RemoveAt(-1), 0);
  EXPECT_EQ(only.Remove(&e[0]), 1);
  EXPECT_TRUE(only.Empty());
  EXPECT_EQ(only.Count(), 0u);
  EXPECT_EQ(only.Remove(&e[0]), 0);
}

TEST(ObjectListTest, DestructionFreesTheNodesNotTheElements) {
  heap_probe::Scope probe;
  std::vector<int*> elements;
  for (int i = 0; i < 4; ++i) elements.push_back(new int(i));
  // Taken after the elements and the vector's storage are allocated, so that later differences in
  // the live count come from the list alone.
  int before = heap_probe::gLive;
  {
    ObjectList list;
    for (int* p : elements) list.Add(p);
    EXPECT_EQ(heap_probe::gLive, before + 4);  // one node each
    list.Remove(elements[0]);
    EXPECT_EQ(heap_probe::gLive, before + 3);
  }
  EXPECT_EQ(heap_probe::gLive, before);
  // Reading the values after the list is gone shows that neither Remove nor the destructor touched
  // the elements; the test still owns and deletes them.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(*elements[i], i);
  for (int* p : elements) delete p;
}

TEST(ObjectListTest, TwoThreadsShareOneList) {
  constexpr int kPerThread = 2000;
  std::vector<int> mine(kPerThread), theirs(kPerThread);
  ObjectList list;
  auto add_all = [&list](std::vector<int>& items) {
    for (int& x : items) {
      EXPECT_EQ(list.Add(&x), 1);
      // The result is ignored, since the other thread may add between Count() and GetAt(). The
      // call is there to walk the list while the other thread inserts.
      list.GetAt(static_cast<int32_t>(list.Count()) - 1);
    }
  };
  std::thread worker(add_all, std::ref(theirs));
  add_all(mine);
  worker.join();
  EXPECT_EQ(list.Count(), 2u * kPerThread);

  // The two threads' elements interleave in an unknown order, so each is recognised by its
  // address: its distance from the start of its vector is the index to mark. Together with the
  // count of 4000, full marks in both vectors mean that nothing was lost or stored twice.
  std::vector<bool> seen_mine(kPerThread), seen_theirs(kPerThread);
  for (int32_t i = 0; i < 2 * kPerThread; ++i) {
    int* p = static_cast<int*>(list.GetAt(i));
    ASSERT_NE(p, nullptr);
    if (p >= mine.data() && p < mine.data() + kPerThread) seen_mine[p - mine.data()] = true;
    if (p >= theirs.data() && p < theirs.data() + kPerThread) seen_theirs[p - theirs.data()] = true;
  }
  EXPECT_EQ(std::count(seen_mine.begin(), seen_mine.end(), true), kPerThread);
  EXPECT_EQ(std::count(seen_theirs.begin(), seen_theirs.end(), true), kPerThread);

  // Each thread removes only its own elements, so every Remove must succeed, whatever the other
  // thread is unlinking beside it.
  auto remove_all = [&list](std::vector<int>& items) {
    for (int& x : items) EXPECT_EQ(list.Remove(&x), 1);
  };
  std::thread remover(remove_all, std::ref(theirs));
  remove_all(mine);
  remover.join();
  EXPECT_EQ(list.Count(), 0u);
  EXPECT_EQ(list.GetAt(0), nullptr);
}

}  // namespace
}  // namespace kv
