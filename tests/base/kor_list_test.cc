// KorList<T>: values copied into a circular list through its sentinel; front insertion reverses
// the order of arrival, as the header reader relies on.
#include "base/kor_list.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "heap_probe.h"

namespace kv {
namespace {

// Shaped like the header reader's recipient record: two zero-filled 1024-byte text fields.
struct Record {
  char identifier[1024];
  char wrappedKey[1024];
};

Record MakeRecord(const char* id) {
  Record r{};
  std::strncpy(r.identifier, id, sizeof r.identifier - 1);
  return r;
}

template <typename T, typename F>
std::vector<std::string> Walk(const KorList<T>& list, F show) {
  std::vector<std::string> out;
  for (auto* n = list.First(); n != list.Head(); n = n->next) out.push_back(show(n->value));
  return out;
}

using Texts = std::vector<std::string>;

TEST(KorListTest, FrontInsertionReversesTheOrder) {
  static_assert(sizeof(Record) == 2048);
  KorList<Record> list;
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.First(), list.Head());
  Record a = MakeRecord("A");
  ASSERT_NE(list.InsertBefore(list.First(), a), nullptr);
  std::strcpy(a.identifier, "changed");  // the list holds its own copy
  ASSERT_NE(list.InsertBefore(list.First(), MakeRecord("B")), nullptr);
  EXPECT_EQ(list.Count(), 2);
  auto id = [](const Record& r) { return std::string(r.identifier); };
  EXPECT_EQ(Walk(list, id), (Texts{"B", "A"}));

  ASSERT_NE(list.InsertBefore(list.Head(), MakeRecord("Z")), nullptr);  // before the sentinel: last
  EXPECT_EQ(Walk(list, id), (Texts{"B", "A", "Z"}));
  // The backward links agree.
  Texts backward;
  for (auto* n = list.Head()->previous; n != list.Head(); n = n->previous) backward.push_back(id(n->value));
  EXPECT_EQ(backward, (Texts{"Z", "A", "B"}));
  EXPECT_EQ(list.InsertBefore(nullptr, a), nullptr);
  EXPECT_EQ(list.Count(), 3);
}

TEST(KorListTest, DestructionFreesEveryNode) {
  heap_probe::Scope probe;
  char one[] = "one";
  char two[] = "two";
  {
    KorList<char*> list;
    list.InsertBefore(list.Head(), one);
    list.InsertBefore(list.Head(), two);
    EXPECT_EQ(Walk(list, [](char* p) { return std::string(p); }), (Texts{"one", "two"}));
    EXPECT_EQ(heap_probe::gLive, 3);  // the sentinel and two nodes
  }
  EXPECT_EQ(heap_probe::gLive, 0);
  EXPECT_STREQ(one, "one");  // the pointed-to texts are not the list's
}

TEST(KorListTest, FailedAllocationsChangeNothing) {
  heap_probe::Scope probe;
  KorList<int> list;
  list.InsertBefore(list.Head(), 1);
  heap_probe::FailNothrowAllocation(0);
  EXPECT_EQ(list.InsertBefore(list.Head(), 2), nullptr);
  EXPECT_EQ(list.Count(), 1);
  EXPECT_EQ(Walk(list, [](int v) { return std::to_string(v); }), (Texts{"1"}));

  heap_probe::FailNothrowAllocation(0);
  KorList<int> no_sentinel;
  EXPECT_EQ(no_sentinel.Head(), nullptr);
  EXPECT_EQ(no_sentinel.InsertBefore(no_sentinel.First(), 1), nullptr);
  EXPECT_TRUE(Walk(no_sentinel, [](int v) { return std::to_string(v); }).empty());
}

}  // namespace
}  // namespace kv
