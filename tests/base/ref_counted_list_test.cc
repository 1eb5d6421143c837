// The lists of reference-counted elements (the encoder's files, the decoder's file decoders and a
// header's recipients): the list holds one reference per element and drops it on clearing and
// destruction; Remove hands it back. Checked with a test element and with RecipientIDInfo.
#include "base/ref_counted_list.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "base/recipient_id_info_list.h"
#include "heap_probe.h"

namespace kv {
namespace {

// Counts its references like ArchiveFile and FileDecoder do, and reports its destruction.
class Element {
 public:
  explicit Element(int* destroyed) : destroyed_(destroyed) {}
  int32_t AddRef() { return ++count_; }
  int32_t Release() {
    int32_t count = --count_;
    if (count == 0) delete this;
    return count;
  }
  int32_t count() const { return count_; }

 private:
  ~Element() { ++*destroyed_; }
  int32_t count_ = 1;
  int* destroyed_;
};

using ElementList = RefCountedList<Element>;

TEST(RefCountedListTest, DestructionDropsOneReferencePerElement) {
  int destroyed = 0;
  Element* shared = new Element(&destroyed);
  shared->AddRef();  // the test keeps a reference of its own
  {
    ElementList list;
    EXPECT_EQ(list.Add(shared), 1);
    EXPECT_EQ(list.Add(new Element(&destroyed)), 1);
    EXPECT_EQ(list.Add(new Element(&destroyed)), 1);
  }
  EXPECT_EQ(destroyed, 2);
  EXPECT_EQ(shared->count(), 1);  // alive, with the test's reference alone
  EXPECT_EQ(shared->Release(), 0);
  EXPECT_EQ(destroyed, 3);
}

TEST(RefCountedListTest, ClearReleasesAndEmpties) {
  int destroyed = 0;
  ElementList list;
  for (int i = 0; i < 3; ++i) list.Add(new Element(&destroyed));
  EXPECT_EQ(list.Clear(), 1);
  EXPECT_EQ(destroyed, 3);
  EXPECT_EQ(list.Count(), 0u);
  EXPECT_EQ(list.GetAt(0), nullptr);
  list.Add(new Element(&destroyed));  // usable again after clearing
  EXPECT_EQ(list.Count(), 1u);
}

TEST(RefCountedListTest, AddRemoveAndGetAt) {
  int destroyed = 0;
  ElementList list;
  Element* a = new Element(&destroyed);
  Element* b = new Element(&destroyed);
  EXPECT_EQ(list.Add(nullptr), 0);
  EXPECT_EQ(list.Add(a), 1);
  EXPECT_EQ(list.Add(a), 0);  // refused: the caller still owns this second reference
  EXPECT_EQ(a->count(), 1);
  EXPECT_EQ(list.Add(b), 1);
  EXPECT_EQ(list.GetAt(0), a);
  EXPECT_EQ(list.GetAt(1), b);
  EXPECT_EQ(list.GetAt(2), nullptr);
  EXPECT_EQ(a->count(), 1);  // GetAt lends the element, it takes no reference

  EXPECT_EQ(list.Remove(a), 1);  // the list's reference passes back to the caller
  EXPECT_EQ(destroyed, 0);
  EXPECT_EQ(list.Remove(a), 0);
  EXPECT_EQ(list.GetAt(0), b);
  a->Release();
  EXPECT_EQ(destroyed, 1);
}

TEST(RecipientIDInfoListTest, RecordsAreReleasedWithTheList) {
  heap_probe::Scope probe;
  RecipientIDInfo* kept = new RecipientIDInfo();
  kept->wrappedKey.Assign("wrapped session key", 19);
  EXPECT_EQ(kept->AddRef(), 2);
  {
    RecipientIDInfoList list;
    list.Add(kept);
    for (int i = 0; i < 2; ++i) {
      RecipientIDInfo* r = new RecipientIDInfo();
      r->wrappedKey.Assign("key", 3);
      r->issuer.Assign("issuer", 6);
      r->serialNumber.Assign("\x01\x02", 2);
      list.Add(r);
    }
    EXPECT_EQ(list.GetAt(0)->wrappedKey.Length(), 19u);
    EXPECT_EQ(list.GetAt(1)->issuer.Length(), 6u);
  }
  EXPECT_EQ(kept->Release(), 0);
  EXPECT_EQ(heap_probe::gLive, 0);        // records, their buffers and the nodes are all freed
  EXPECT_EQ(heap_probe::gFreedDirty, 0);  // the wrapped keys were wiped on the way out
  EXPECT_GE(heap_probe::gFreed, 7);
}

TEST(RefCountedListTest, TwoThreadsShareOneList) {
  constexpr int kPerThread = 1000;
  int destroyed[2] = {0, 0};
  ElementList list;
  auto fill = [&list](int* counter) {
    for (int i = 0; i < kPerThread; ++i) {
      EXPECT_EQ(list.Add(new Element(counter)), 1);
      EXPECT_NE(list.GetAt(static_cast<int32_t>(list.Count()) - 1), nullptr);
    }
  };
  std::thread worker(fill, &destroyed[0]);
  fill(&destroyed[1]);
  worker.join();
  EXPECT_EQ(list.Count(), 2u * kPerThread);
  list.Clear();
  EXPECT_EQ(destroyed[0], kPerThread);
  EXPECT_EQ(destroyed[1], kPerThread);
}

}  // namespace
}  // namespace kv
