// ObjectList::AddNew: appends fresh elements in order with the same links as Add, refuses null,
// and leaves Add's refusal of a present element intact for what it appended.
#include <gtest/gtest.h>

#include <vector>

#include "base/object_list.h"

namespace kv {
namespace {

class LinkedList : public ObjectList {
 public:
  std::vector<void*> Forward() const {
    std::vector<void*> out;
    for (Node* n = First(); n != nullptr; n = n->next) out.push_back(n->element);
    return out;
  }
  std::vector<void*> Backward() const {
    std::vector<void*> out;
    for (Node* n = Last(); n != nullptr; n = n->previous) out.insert(out.begin(), n->element);
    return out;
  }
};

TEST(ObjectListAddNewTest, AppendsInOrderLinkedBothWays) {
  int a = 0, b = 0, c = 0;
  LinkedList list;
  EXPECT_EQ(list.AddNew(nullptr), 0);
  EXPECT_EQ(list.AddNew(&a), 1);
  EXPECT_EQ(list.Add(&b), 1);
  EXPECT_EQ(list.AddNew(&c), 1);
  const std::vector<void*> expected = {&a, &b, &c};
  EXPECT_EQ(list.Forward(), expected);
  EXPECT_EQ(list.Backward(), expected);
  EXPECT_EQ(list.Count(), 3u);
  EXPECT_EQ(list.GetAt(2), &c);
  // What AddNew appended is found like anything else: Add still refuses it, Remove takes it.
  EXPECT_EQ(list.Add(&a), 0);
  EXPECT_EQ(list.Add(&c), 0);
  EXPECT_EQ(list.Remove(&c), 1);
  EXPECT_EQ(list.Backward(), (std::vector<void*>{&a, &b}));
  EXPECT_EQ(list.Count(), 2u);
}

}  // namespace
}  // namespace kv
