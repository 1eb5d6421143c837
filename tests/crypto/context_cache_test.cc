// ContextCache: private-key contexts kept by issuer and serial number, each released once.
#include "crypto/context_cache.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "provider_test_support.h"

namespace kv {
namespace {

using namespace kv::test;

// CRYPT_VERIFYCONTEXT opens a context without a named key container, so the tests leave no key set
// behind. When the call fails, the failure is recorded and 0 comes back, because EXPECT does not
// end the caller.
HCRYPTPROV OpenContext() {
  HCRYPTPROV context = 0;
  EXPECT_TRUE(CryptAcquireContextW(&context, nullptr, MS_ENHANCED_PROV_W, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));
  return context;
}

// The key is built from the vectors' own pointers with no copy made here, so both vectors must
// live through the call that uses it. Temporaries, as in KeyOf({}, {}), last until the end of the
// full expression, which is long enough.
ContextCacheKey KeyOf(const Bytes& serial, const Bytes& issuer) {
  return {static_cast<uint32_t>(serial.size()), serial.data(), static_cast<uint32_t>(issuer.size()), issuer.data()};
}

TEST(ContextCacheTest, AnEmptyCacheFindsNothing) {
  ContextCache cache;
  const Bytes serial = {1}, issuer = {0x30, 0x00};
  // 7 is a marker value: a miss has to leave the caller's handle as it was.
  HCRYPTPROV context = 7;
  DWORD key_spec = 7;
  EXPECT_FALSE(cache.FindContext(KeyOf(serial, issuer), &context, &key_spec));
  EXPECT_EQ(context, 7u);
}

TEST(ContextCacheTest, KeysCompareTheirBytesOverTheirLengths) {
  ContextCache cache;
  // Both blobs contain a zero byte, so a comparison that stopped at zero, as for C strings, would
  // show. The issuer ending in 0x43 differs from this one after its zero byte.
  const Bytes serial = {0x12, 0x8F, 0x00};
  const Bytes issuer = {0x30, 0x05, 0x00, 0x41, 0x42};
  HCRYPTPROV first = OpenContext(), second = OpenContext();
  ASSERT_TRUE(cache.AddContext(first, KeyOf(serial, issuer), AT_KEYEXCHANGE));
  ASSERT_TRUE(cache.AddContext(second, KeyOf({}, {}), AT_SIGNATURE));  // empty blobs are a key too

  const struct {
    const char* label;
    Bytes serial;
    Bytes issuer;
    HCRYPTPROV expected;  // 0: not found
    DWORD key_spec;
  } cases[] = {
      {"the same bytes", serial, issuer, first, AT_KEYEXCHANGE},
      {"an issuer byte after a zero byte differs", serial, {0x30, 0x05, 0x00, 0x41, 0x43}, 0, 0},
      {"a serial byte after a zero byte differs", {0x12, 0x00, 0x01}, issuer, 0, 0},
      {"a shorter serial", {0x12, 0x8F}, issuer, 0, 0},
      {"a longer issuer", serial, {0x30, 0x05, 0x00, 0x41, 0x42, 0x00}, 0, 0},
      {"serial and issuer swapped", issuer, serial, 0, 0},
      {"the empty key", {}, {}, second, AT_SIGNATURE},
  };
  for (const auto& c : cases) {
    // Both outputs start at 0 for each case, so a miss is also seen to write nothing, and no value
    // is carried over from the case before.
    HCRYPTPROV found = 0;
    DWORD key_spec = 0;
    const bool hit = cache.FindContext(KeyOf(c.serial, c.issuer), &found, &key_spec);
    EXPECT_EQ(hit, c.expected != 0) << c.label;
    EXPECT_EQ(found, c.expected) << c.label;
    EXPECT_EQ(key_spec, c.key_spec) << c.label;
  }
}

TEST(ContextCacheTest, AKeyIsStoredOnceAndItsContextReleasedOnce) {
  const Bytes serial = {0x01}, issuer = {0x30, 0x03, 0x31, 0x01, 0x00};
  HCRYPTPROV context = OpenContext();
  // The handle now counts two references, one for the cache to release and one that keeps it alive
  // for the check at the end.
  ASSERT_TRUE(CryptContextAddRef(context, nullptr, 0));  // the test's own reference
  {
    ContextCache cache;
    ASSERT_TRUE(cache.AddContext(context, KeyOf(serial, issuer), AT_KEYEXCHANGE));
    // Adding the same handle under its own key again must succeed without a second entry and
    // without a release. The next test covers a different handle, which the cache does release.
    EXPECT_TRUE(cache.AddContext(context, KeyOf(serial, issuer), AT_SIGNATURE));
    EXPECT_EQ(cache.Count(), 1u);
    HCRYPTPROV found = 0;
    DWORD key_spec = 0;
    ASSERT_TRUE(cache.FindContext(KeyOf(serial, issuer), &found, &key_spec));
    EXPECT_EQ(key_spec, AT_KEYEXCHANGE);  // the first entry stays as it was
    // The destructor still runs after this call. If it released the context again, it would take
    // the test's own reference, and the last check would fail.
    cache.ReleaseAll();
    EXPECT_EQ(cache.Count(), 0u);
    EXPECT_FALSE(cache.FindContext(KeyOf(serial, issuer), &found, &key_spec));
  }
  EXPECT_TRUE(HoldsOneReference(context));
}

TEST(ContextCacheTest, ASecondContextForACachedKeyIsNotLeaked) {
  const Bytes serial = {0x02}, issuer = {0x30, 0x00};
  ContextCache cache;
  HCRYPTPROV cached = OpenContext(), another = OpenContext();
  ASSERT_TRUE(cache.AddContext(cached, KeyOf(serial, issuer), AT_KEYEXCHANGE));
  // The caller hands the context over either way; the cache keeps the one it had.
  ASSERT_TRUE(cache.AddContext(another, KeyOf(serial, issuer), AT_KEYEXCHANGE));
  // The cache must have released this handle already, so releasing it here has to fail. The error
  // is read at once, before another call can replace it.
  EXPECT_FALSE(CryptReleaseContext(another, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  HCRYPTPROV found = 0;
  DWORD key_spec = 0;
  ASSERT_TRUE(cache.FindContext(KeyOf(serial, issuer), &found, &key_spec));
  EXPECT_EQ(found, cached);
}

TEST(ContextCacheTest, TheDestructorReleasesEveryContext) {
  std::vector<HCRYPTPROV> contexts;
  {
    ContextCache cache;
    for (uint8_t i = 0; i < 3; ++i) {
      HCRYPTPROV context = OpenContext();
      ASSERT_TRUE(CryptContextAddRef(context, nullptr, 0));
      contexts.push_back(context);
      // The serial number alone sets the three keys apart, since the issuer is the same for each.
      const Bytes serial = {i}, issuer = {0x30, 0x00};
      ASSERT_TRUE(cache.AddContext(context, KeyOf(serial, issuer), AT_KEYEXCHANGE));
    }
  }
  for (HCRYPTPROV context : contexts) EXPECT_TRUE(HoldsOneReference(context));
}

TEST(ContextCacheTest, ThreadsAddingAtOnceLoseNoEntry) {
  ContextCache cache;
  constexpr int kThreads = 4, kEach = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The cache is shared by reference, while t is copied because the loop goes on changing it as
    // the threads run.
    threads.emplace_back([&cache, t] {
      for (int i = 0; i < kEach; ++i) {
        // Thread and entry number together make the serial unique: entry 24 of thread 3 has the
        // serial 03 18. A lost entry therefore shows in the count and cannot pass for a duplicate.
        const Bytes serial = {static_cast<uint8_t>(t), static_cast<uint8_t>(i)}, issuer = {0x30, 0x00};
        HCRYPTPROV context = 0;
        if (!CryptAcquireContextW(&context, nullptr, MS_ENHANCED_PROV_W, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT) ||
            !cache.AddContext(context, KeyOf(serial, issuer), AT_KEYEXCHANGE)) {
          ADD_FAILURE() << "thread " << t << " entry " << i;
        }
      }
    });
  }
  // Joining first makes the count final. It is also required before the vector goes away, as
  // destroying a joinable thread ends the process.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(cache.Count(), static_cast<uint32_t>(kThreads * kEach));
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kEach; ++i) {
      const Bytes serial = {static_cast<uint8_t>(t), static_cast<uint8_t>(i)}, issuer = {0x30, 0x00};
      HCRYPTPROV found = 0;
      DWORD key_spec = 0;
      EXPECT_TRUE(cache.FindContext(KeyOf(serial, issuer), &found, &key_spec));
    }
  }
}

}  // namespace
}  // namespace kv
