// IsBadReadPtr and IsBadWritePtr answer for good, missing and protected memory without faulting.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "kvarchiv/platform.h"

namespace {

class MemoryProbeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // Three pages: readable and writable, then no access, then read-only.
    void* block = mmap(nullptr, 3 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(block, MAP_FAILED);
    base_ = static_cast<char*>(block);
    // The fill has to come before the mprotect calls, because a write to the second or third page
    // afterwards would fault. It also leaves a known byte for the write probe test to compare
    // against.
    std::memset(base_, 0x5A, 3 * page_);
    ASSERT_EQ(mprotect(base_ + page_, page_, PROT_NONE), 0);
    ASSERT_EQ(mprotect(base_ + 2 * page_, page_, PROT_READ), 0);
  }
  void TearDown() override { munmap(base_, 3 * page_); }

  size_t page_ = 0;
  char* base_ = nullptr;
};

TEST_F(MemoryProbeTest, GoodMemoryIsNotBadAndKeepsItsContent) {
  // 3 * 4096 + 7 is 12295 bytes, so with 4096-byte pages the range crosses several page boundaries
  // and ends part way into a page.
  std::vector<char> heap(3 * 4096 + 7, 'x');
  EXPECT_FALSE(IsBadReadPtr(heap.data(), heap.size()));
  EXPECT_FALSE(IsBadWritePtr(heap.data(), heap.size()));
  EXPECT_EQ(std::string(heap.begin(), heap.end()), std::string(heap.size(), 'x'));
  EXPECT_FALSE(IsBadWritePtr(base_, page_));
  // A write probe may touch the memory but must leave the old value there, so the fill byte from
  // SetUp is still expected.
  EXPECT_EQ(base_[0], 0x5A);
}

TEST_F(MemoryProbeTest, RangesTouchingProtectedPagesAreBad) {
  char* no_access = base_ + page_;
  char* read_only = base_ + 2 * page_;
  EXPECT_TRUE(IsBadReadPtr(no_access, 1));
  EXPECT_TRUE(IsBadReadPtr(base_ + page_ - 1, 2));  // starts readable, ends in the gap
  EXPECT_TRUE(IsBadReadPtr(base_, 3 * page_));
  EXPECT_FALSE(IsBadReadPtr(read_only, page_));
  EXPECT_TRUE(IsBadWritePtr(read_only, 1));
  // The last byte of the read-only page, which shows that the refusal does not depend on starting
  // at a page boundary.
  EXPECT_TRUE(IsBadWritePtr(read_only + page_ - 1, 1));
  EXPECT_TRUE(IsBadWritePtr(no_access, page_));
}

TEST_F(MemoryProbeTest, NullAndEmptyRanges) {
  EXPECT_TRUE(IsBadReadPtr(nullptr, 1));
  EXPECT_TRUE(IsBadWritePtr(nullptr, 1));
  EXPECT_FALSE(IsBadReadPtr(nullptr, 0));
  // A length of zero covers no byte, so even a start inside the no-access page is not bad.
  EXPECT_FALSE(IsBadReadPtr(base_ + page_, 0));
  EXPECT_TRUE(IsBadReadPtr(base_, static_cast<UINT_PTR>(-1)));  // runs off the end of the address space
}

}  // namespace
