// Several threads at once, each with keys of its own, while others open and release contexts:
// every thread's cipher text is the one a single thread makes.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "crypt_test_support.h"

namespace {

using namespace crypt_test;

constexpr int kThreads = 8;
constexpr size_t kPiece = 8192;

Bytes KeyOf(int thread) { return Bytes(16, static_cast<uint8_t>(thread + 1)); }

// The cipher text of `plain` under a thread's key, in 8 KiB calls.
bool EncryptWith(HCRYPTPROV context, int thread, const Bytes& plain, Bytes* cipher) {
  ScopedKey key;
  if (!ImportClearKey(context, CALG_AES_128, KeyOf(thread), &key)) return false;
  return EncryptInPieces(key.get(), plain, {kPiece / 16}, 16, cipher);
}

TEST(ThreadsTest, KeysOfTheirOwnGiveTheSameResultsInParallel) {
  ScopedContext shared;
  ASSERT_TRUE(shared.Open(KORVALD_SYMMETRIC_PROV_W, PROV_KORVALD_SYMMETRIC));
  const Bytes plain = RandomBytes(32 * kPiece + 3);
  std::vector<Bytes> expected(kThreads);
  for (int t = 0; t < kThreads; ++t) ASSERT_TRUE(EncryptWith(shared.get(), t, plain, &expected[t]));

  std::atomic<int> mismatches{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&, t] {
      for (int round = 0; round < 4; ++round) {
        Bytes cipher, back;
        ScopedKey key;
        if (!EncryptWith(shared.get(), t, plain, &cipher) || cipher != expected[t] ||
            !ImportClearKey(shared.get(), CALG_AES_128, KeyOf(t), &key) ||
            !DecryptInPieces(key.get(), cipher, {3 * kPiece / 16}, 16, &back) || back != plain) {
          ++mismatches;
        }
      }
    });
  }
  // Meanwhile the shared tables of contexts and hashes change under them.
  std::thread churn([&] {
    while (!stop) {
      ScopedContext context;
      ScopedHash hash;
      if (!context.Open(nullptr, PROV_RSA_FULL) || !CryptCreateHash(context.get(), CALG_SHA1, 0, 0, hash.out())) {
        ++mismatches;
      }
    }
  });
  for (std::thread& worker : workers) worker.join();
  stop = true;
  churn.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
