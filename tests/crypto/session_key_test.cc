/*
 * Generates session keys and IVs in several CryptoAPI providers and reads the key parameters back
 * to see what was set. GenerateSessionKey runs first; GenerateSessionIv then works on its handle,
 * returns the IV in a buffer and leaves the same IV set in the key. The failure tests make
 * provider calls fail and check the returned code, the logged message and what becomes of the
 * handle.
 */
#include "crypto/session_key.h"

#include <gtest/gtest.h>

#include "keys_test_support.h"
#include "kvlog64_capture.h"

namespace kv {
namespace {

using test::BytesOf;
using test::ScopedContext;
using test::ScopedKey;

TEST(GenerateSessionKey, MakesAnExportableKeyOfTheAskedLengthWithAnIvOfOneBlock) {
  const struct {
    const wchar_t* provider;
    DWORD type;
    ALG_ID algorithm;
    DWORD bits;
    // Zero bits asks for the algorithm's default length. 3DES counts its parity bits, so three
    // 64-bit keys give 192.
    DWORD expectedBits;
    DWORD ivBytes;
  } rows[] = {
      {kvtest::kAesProviderName, kvtest::kAesProviderType, CALG_AES_256, 256, 256, 16},
      {kvtest::kAesProviderName, kvtest::kAesProviderType, CALG_AES_128, 0, 128, 16},
      {MS_ENHANCED_PROV_W, PROV_RSA_FULL, CALG_3DES, 0, 192, 8},
      {MS_ENHANCED_PROV_W, PROV_RSA_FULL, CALG_RC2, 128, 128, 8},
      {MS_DEF_PROV_W, PROV_RSA_FULL, CALG_RC2, 40, 40, 8},
      {MS_DEF_PROV_W, PROV_RSA_FULL, CALG_RC2, 56, 56, 8},
      {KORVALD_SYMMETRIC_PROV_W, PROV_KORVALD_SYMMETRIC, CALG_CAST5, 128, 128, 8},
  };
  ScopedContext rsa(MS_ENHANCED_PROV_W);
  ScopedKey exchange;
  // The upper half of the flags is the key length in bits, here 1024.
  ASSERT_TRUE(CryptGenKey(rsa.get(), AT_KEYEXCHANGE, (1024u << 16), exchange.out()));
  for (const auto& row : rows) {
    ScopedContext context(row.provider, row.type);
    ScopedKey key;
    ASSERT_EQ(GenerateSessionKey(context.get(), row.algorithm, row.bits, key.out()), 0u) << std::hex << row.algorithm;
    EXPECT_EQ(test::KeyParam(key.get(), KP_ALGID), row.algorithm);
    EXPECT_EQ(test::KeyParam(key.get(), KP_KEYLEN), row.expectedBits);
    BinaryData iv;
    // GenerateSessionIv takes the handle by address because it zeroes it on failure; the copy
    // leaves key as the owner.
    HCRYPTKEY handle = key.get();
    ASSERT_EQ(GenerateSessionIv(context.get(), &handle, iv), 0u);
    EXPECT_EQ(iv.Length(), row.ivBytes);
    EXPECT_EQ(test::KeyIv(key.get()), BytesOf(iv));
    // Exportable: the key can be wrapped under a public key later.
    DWORD size = 0;
    // A null buffer asks just for the blob's size, so no key bytes are written.
    EXPECT_TRUE(CryptExportKey(key.get(), exchange.get(), SIMPLEBLOB, 0, nullptr, &size));
  }
}

TEST(GenerateSessionKey, EachKeyGetsItsOwnIv) {
  ScopedContext context(kvtest::kAesProviderName, kvtest::kAesProviderType);
  ScopedKey first;
  ScopedKey second;
  ASSERT_EQ(GenerateSessionKey(context.get(), CALG_AES_128, 128, first.out()), 0u);
  ASSERT_EQ(GenerateSessionKey(context.get(), CALG_AES_128, 128, second.out()), 0u);
  BinaryData firstIv;
  BinaryData secondIv;
  HCRYPTKEY handle = first.get();
  ASSERT_EQ(GenerateSessionIv(context.get(), &handle, firstIv), 0u);
  handle = second.get();
  ASSERT_EQ(GenerateSessionIv(context.get(), &handle, secondIv), 0u);
  EXPECT_NE(BytesOf(firstIv), BytesOf(secondIv));
}

TEST(GenerateSessionKey, AFailedGenerationLogsItsError) {
  test::ControlsReset reset;
  ScopedContext context(kvtest::kAesProviderName, kvtest::kAesProviderType);
  ASSERT_TRUE(KvTestWithdrawAlgorithm(kvtest::kAesProviderName, CALG_AES_256, TRUE));
  KVLogCapture log;
  // Starts nonzero so that the zero below proves the output was cleared.
  HCRYPTKEY key = 77;
  EXPECT_EQ(GenerateSessionKey(context.get(), CALG_AES_256, 256, &key), NTE_BAD_ALGID);
  EXPECT_EQ(key, 0u);
  ASSERT_EQ(log.Count(68, KVLOG_ERROR), 1u);
  EXPECT_EQ(log.Entries()[0].number, NTE_BAD_ALGID);
}

TEST(GenerateSessionIv, AFailingStepDestroysTheKeyAndLogsItsMessage) {
  const struct {
    const char* function;
    unsigned message;
  } rows[] = {{"CryptGetKeyParam", 72}, {"CryptGenRandom", 71}, {"CryptSetKeyParam", 70}};
  for (const auto& row : rows) {
    test::ControlsReset reset;
    ScopedContext context(kvtest::kAesProviderName, kvtest::kAesProviderType);
    ScopedKey key;
    ASSERT_EQ(GenerateSessionKey(context.get(), CALG_AES_128, 128, key.out()), 0u);
    HCRYPTKEY handle = key.get();
    BinaryData iv;
    KVLogCapture log;
    // Armed after the key exists, and for one call: GenerateSessionIv uses up the failure, so in
    // the CryptGetKeyParam row the query at the end fails because the key is destroyed, not
    // because of the forced error.
    ASSERT_TRUE(KvTestFailNextCalls(row.function, 1, NTE_FAIL));
    EXPECT_EQ(GenerateSessionIv(context.get(), &handle, iv), NTE_FAIL) << row.function;
    EXPECT_EQ(handle, 0u);
    EXPECT_EQ(log.Count(row.message, KVLOG_ERROR), 1u) << row.function;
    // The key is gone: its handle no longer answers.
    DWORD bits = 0;
    DWORD size = sizeof bits;
    EXPECT_FALSE(CryptGetKeyParam(key.get(), KP_KEYLEN, reinterpret_cast<BYTE*>(&bits), &size, 0));
    // The key was destroyed through the copied handle, so key must drop its stale value or its
    // destructor would destroy it again.
    key.Forget();
  }
}

}  // namespace
}  // namespace kv
