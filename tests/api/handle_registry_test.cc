#include "api/handle_registry.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace kv {
namespace {

// Distinct addresses spaced like heap objects, so that they share low bits and cluster.
std::vector<char> Objects(size_t n) { return std::vector<char>(n * 16); }
const void* Object(const std::vector<char>& block, size_t i) { return block.data() + i * 16; }

TEST(HandleRegistryTest, KnowsExactlyTheRegisteredObjects) {
  HandleRegistry registry;
  std::vector<char> block = Objects(3);
  EXPECT_FALSE(registry.Contains(Object(block, 0)));
  ASSERT_TRUE(registry.Register(Object(block, 0)));
  EXPECT_TRUE(registry.Contains(Object(block, 0)));
  EXPECT_FALSE(registry.Contains(Object(block, 1)));

  EXPECT_TRUE(registry.Unregister(Object(block, 0)));
  EXPECT_FALSE(registry.Contains(Object(block, 0)));
  // A second release of the same handle finds nothing to remove.
  EXPECT_FALSE(registry.Unregister(Object(block, 0)));
  EXPECT_FALSE(registry.Unregister(Object(block, 2)));
}

TEST(HandleRegistryTest, NullIsNeverAHandle) {
  HandleRegistry registry;
  EXPECT_FALSE(registry.Register(nullptr));
  EXPECT_FALSE(registry.Contains(nullptr));
  EXPECT_FALSE(registry.Unregister(nullptr));
}

TEST(HandleRegistryTest, FamiliesAreSeparate) {
  std::vector<char> block = Objects(1);
  ASSERT_TRUE(EncoderHandles().Register(Object(block, 0)));
  EXPECT_TRUE(EncoderHandles().Contains(Object(block, 0)));
  EXPECT_FALSE(DecoderHandles().Contains(Object(block, 0)));
  EXPECT_FALSE(ArchiveHandles().Contains(Object(block, 0)));
  EXPECT_FALSE(DecoderHandles().Unregister(Object(block, 0)));
  EXPECT_TRUE(EncoderHandles().Unregister(Object(block, 0)));
}

// Growing the table and removing from the middle of probe runs must keep every other member
// reachable: remove every third object of many and check all of them afterwards.
TEST(HandleRegistryTest, RemovalsKeepTheOtherMembersThroughGrowth) {
  constexpr size_t kCount = 5000;
  HandleRegistry registry;
  std::vector<char> block = Objects(kCount);
  for (size_t i = 0; i < kCount; ++i) ASSERT_TRUE(registry.Register(Object(block, i)));
  for (size_t i = 0; i < kCount; i += 3) ASSERT_TRUE(registry.Unregister(Object(block, i)));
  for (size_t i = 0; i < kCount; ++i) {
    ASSERT_EQ(registry.Contains(Object(block, i)), i % 3 != 0 ? 1 : 0) << "object " << i;
  }
  for (size_t i = 0; i < kCount; i += 3) ASSERT_TRUE(registry.Register(Object(block, i)));
  for (size_t i = 0; i < kCount; ++i) ASSERT_TRUE(registry.Unregister(Object(block, i))) << "object " << i;
  for (size_t i = 0; i < kCount; ++i) ASSERT_FALSE(registry.Contains(Object(block, i))) << "object " << i;
}

// Threads create and release their own objects at the same time; no thread may lose or gain one.
TEST(HandleRegistryTest, ConcurrentRegisterAndUnregister) {
  constexpr size_t kThreads = 8;
  constexpr size_t kPerThread = 2000;
  HandleRegistry registry;
  std::vector<char> block = Objects(kThreads * kPerThread);
  std::vector<int> errors(kThreads, 0);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round) {
        for (size_t i = 0; i < kPerThread; ++i) {
          if (!registry.Register(Object(block, t * kPerThread + i))) ++errors[t];
        }
        for (size_t i = 0; i < kPerThread; ++i) {
          const void* object = Object(block, t * kPerThread + i);
          if (!registry.Contains(object)) ++errors[t];
          if (!registry.Unregister(object)) ++errors[t];
          if (registry.Contains(object)) ++errors[t];
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (size_t t = 0; t < kThreads; ++t) EXPECT_EQ(errors[t], 0) << "thread " << t;
}

}  // namespace
}  // namespace kv
