// The test controls: withdrawn providers and algorithms, and armed failures of functions.
#include <gtest/gtest.h>

#include "crypt_test_support.h"

namespace {

using namespace crypt_test;

// Checks the switches that let a test make the CryptoAPI fail on purpose: withdrawing a provider,
// withdrawing one algorithm from one provider, and arming a function to fail a given number of
// times. Each test sets a control, shows the refusal, and also shows what must keep working beside
// it. The controls are shared by the code under test rather than tied to a context, so the fixture
// resets them after each test.
class TestControlsTest : public ::testing::Test {
 protected:
  // gtest runs this after a failed ASSERT too, so a withdrawal or an armed failure does not reach
  // the next test.
  void TearDown() override { KvTestResetControls(); }
};

TEST_F(TestControlsTest, AWithdrawnProviderIsNotInstalled) {
  // Opened before the withdrawal, to show later that a context already in use can still generate
  // keys.
  ScopedContext before;
  ASSERT_TRUE(before.Open(MS_ENHANCED_PROV_W, PROV_RSA_FULL));
  ASSERT_TRUE(KvTestWithdrawProvider(MS_ENHANCED_PROV_W, TRUE));
  ScopedContext context;
  EXPECT_FALSE(context.Open(MS_ENHANCED_PROV_W, PROV_RSA_FULL));
  EXPECT_EQ(GetLastError(), NTE_KEYSET_NOT_DEF);
  // It was the default of its type, so the type has none now.
  EXPECT_FALSE(context.Open(nullptr, PROV_RSA_FULL));
  EXPECT_EQ(GetLastError(), NTE_PROV_TYPE_NOT_DEF);
  DWORD size = 0;
  EXPECT_FALSE(CryptGetDefaultProviderW(PROV_RSA_FULL, nullptr, CRYPT_MACHINE_DEFAULT, nullptr, &size));
  EXPECT_EQ(GetLastError(), NTE_PROV_TYPE_NOT_DEF);
  // The others and the contexts already open go on working.
  EXPECT_TRUE(context.Open(KORVALD_ENHANCED_PROV_W, PROV_RSA_FULL));
  ScopedKey key;
  EXPECT_TRUE(CryptGenKey(before.get(), CALG_3DES, 0, key.out()));

  ASSERT_TRUE(KvTestWithdrawProvider(MS_ENHANCED_PROV_W, FALSE));
  EXPECT_TRUE(context.Open(nullptr, PROV_RSA_FULL));
  EXPECT_FALSE(KvTestWithdrawProvider(L"No Such Provider", TRUE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(TestControlsTest, AWithdrawnAlgorithmIsGoneFromOneProvider) {
  ASSERT_TRUE(KvTestWithdrawAlgorithm(MS_ENHANCED_PROV_W, CALG_3DES, TRUE));
  ASSERT_TRUE(KvTestWithdrawAlgorithm(MS_ENHANCED_PROV_W, CALG_SHA1, TRUE));
  ASSERT_TRUE(KvTestWithdrawAlgorithm(MS_ENHANCED_PROV_W, CALG_RSA_KEYX, TRUE));
  ScopedContext enhanced, korvald, symmetric;
  ASSERT_TRUE(enhanced.Open(MS_ENHANCED_PROV_W, PROV_RSA_FULL));
  ASSERT_TRUE(korvald.Open(KORVALD_ENHANCED_PROV_W, PROV_RSA_FULL));
  ASSERT_TRUE(symmetric.Open(KORVALD_SYMMETRIC_PROV_W, PROV_KORVALD_SYMMETRIC));
  ScopedKey key;
  ScopedHash hash;
  EXPECT_FALSE(CryptGenKey(enhanced.get(), CALG_3DES, 0, key.out()));
  EXPECT_EQ(GetLastError(), NTE_BAD_ALGID);
  EXPECT_FALSE(CryptCreateHash(enhanced.get(), CALG_SHA1, 0, 0, hash.out()));
  EXPECT_EQ(GetLastError(), NTE_BAD_ALGID);
  // AT_KEYEXCHANGE asks for an RSA exchange pair, so withdrawing CALG_RSA_KEYX blocks it although
  // the two identifiers differ.
  EXPECT_FALSE(CryptGenKey(enhanced.get(), AT_KEYEXCHANGE, 1024u << 16, key.out()));
  EXPECT_EQ(GetLastError(), NTE_BAD_ALGID);

  // A session key of that algorithm cannot be imported there either.
  ScopedKey exchange;
  ASSERT_TRUE(CryptGenKey(korvald.get(), AT_KEYEXCHANGE, 1024u << 16, exchange.out()));
  ScopedKey session;
  ASSERT_TRUE(CryptGenKey(korvald.get(), CALG_3DES, CRYPT_EXPORTABLE, session.out()));
  DWORD size = 0;
  ASSERT_TRUE(CryptExportKey(session.get(), exchange.get(), SIMPLEBLOB, 0, nullptr, &size));
  Bytes blob(size);
  ASSERT_TRUE(CryptExportKey(session.get(), exchange.get(), SIMPLEBLOB, 0, blob.data(), &size));
  // The successful import is the control: the next call passes the same blob and the same
  // unwrapping key, so the refusal there comes from the algorithm withdrawn from the enhanced
  // provider.
  EXPECT_TRUE(CryptImportKey(korvald.get(), blob.data(), size, exchange.get(), 0, key.out()));
  EXPECT_FALSE(CryptImportKey(enhanced.get(), blob.data(), size, exchange.get(), 0, key.out()));
  EXPECT_EQ(GetLastError(), NTE_BAD_ALGID);

  EXPECT_TRUE(CryptGenKey(enhanced.get(), CALG_DES, 0, key.out()));
  EXPECT_TRUE(CryptGenKey(korvald.get(), CALG_3DES, 0, key.out()));
  EXPECT_TRUE(CryptCreateHash(symmetric.get(), CALG_SHA1, 0, 0, hash.out()));
  // Withdrawals are undone one at a time; CALG_SHA1 and CALG_RSA_KEYX stay withdrawn until the
  // teardown.
  ASSERT_TRUE(KvTestWithdrawAlgorithm(MS_ENHANCED_PROV_W, CALG_3DES, FALSE));
  EXPECT_TRUE(CryptGenKey(enhanced.get(), CALG_3DES, 0, key.out()));
}

TEST_F(TestControlsTest, ArmedCallsFailWithTheGivenError) {
  ScopedContext context;
  ASSERT_TRUE(context.Open(KORVALD_SYMMETRIC_PROV_W, PROV_KORVALD_SYMMETRIC));
  ScopedKey key;
  // A count of 2 makes exactly two calls fail; the third reaches the real function and makes the
  // key used for encryption below.
  ASSERT_TRUE(KvTestFailNextCalls("CryptGenKey", 2, NTE_FAIL));
  EXPECT_FALSE(CryptGenKey(context.get(), CALG_AES_128, 0, key.out()));
  EXPECT_EQ(GetLastError(), NTE_FAIL);
  EXPECT_FALSE(CryptGenKey(context.get(), CALG_AES_128, 0, key.out()));
  EXPECT_EQ(GetLastError(), NTE_FAIL);
  EXPECT_TRUE(CryptGenKey(context.get(), CALG_AES_128, 0, key.out()));

  // The A and W forms count together, named either way.
  ASSERT_TRUE(KvTestFailNextCalls("CryptAcquireContextW", 2, NTE_PROVIDER_DLL_FAIL));
  HCRYPTPROV other = 0;
  // The A call uses up the first of the two failures and the W call the second, although only the
  // W name was armed.
  EXPECT_FALSE(CryptAcquireContextA(&other, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));
  EXPECT_EQ(GetLastError(), NTE_PROVIDER_DLL_FAIL);
  EXPECT_FALSE(CryptAcquireContextW(&other, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));
  ASSERT_TRUE(CryptAcquireContextW(&other, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));
  CryptReleaseContext(other, 0);

  Bytes buffer(32);
  DWORD length = 16;
  ASSERT_TRUE(KvTestFailNextCalls("CryptEncrypt", 5, NTE_BAD_DATA));
  // A count of 0 cancels the five failures armed just before, and an error code of 0 is accepted
  // with it.
  ASSERT_TRUE(KvTestFailNextCalls("CryptEncrypt", 0, 0));  // disarmed again
  EXPECT_TRUE(CryptEncrypt(key.get(), 0, TRUE, 0, buffer.data(), &length, 32));

  ASSERT_TRUE(KvTestFailNextCalls("CryptSignHash", 1, NTE_BAD_KEYSET));
  KvTestResetControls();
  ScopedHash hash;
  ASSERT_TRUE(CryptCreateHash(context.get(), CALG_SHA1, 0, 0, hash.out()));
  // This context has no key pair, so without the armed failure signing ends in NTE_NO_KEY, which
  // differs from the armed NTE_BAD_KEYSET.
  EXPECT_FALSE(CryptSignHashW(hash.get(), AT_SIGNATURE, nullptr, 0, nullptr, &length));
  EXPECT_EQ(GetLastError(), NTE_NO_KEY);  // the reset disarmed it: the real answer

  EXPECT_FALSE(KvTestFailNextCalls("CryptEncryptX", 1, NTE_FAIL));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(KvTestFailNextCalls("CryptEncryptW", 1, NTE_FAIL));  // it has no W form
  // With a nonzero count, 0 is refused as the error code, since a failure has to report something.
  EXPECT_FALSE(KvTestFailNextCalls("CryptEncrypt", 1, 0));
}

}  // namespace
