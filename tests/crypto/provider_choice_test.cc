// Provider choice by purpose, with the test controls reaching every fallback through real calls:
// digest contexts, session-key providers, and the single-provider purposes.
#include "crypto/provider_choice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/choose_session_key_provider.h"
#include "crypto/create_digest_context.h"
#include "crypto/get_default_rsa_provider_name.h"
#include "crypto/session_key.h"
#include "kvarchiv/kvarchiv_codes.h"
#include "kvlog64_capture.h"
#include "provider_test_support.h"

namespace kv {
namespace {

using namespace kv::test;

const std::string kEnhanced = "Microsoft Enhanced Cryptographic Provider v1.0";
const std::string kKorvaldEnhanced = "Korvald Enhanced Cryptographic Provider";
const std::string kKorvaldSymmetric = "Korvald Symmetric Cryptographic Provider";
const std::string kAes = "Microsoft Enhanced RSA and AES Cryptographic Provider";

// The wide texts logged with a message, in order.
std::vector<std::wstring> Logged(const KVLogCapture& log, unsigned message) {
  std::vector<std::wstring> texts;
  for (const KVLogCapture::Entry& entry : log.Entries()) {
    // Entries are matched by number whatever their level and keep their logging order, so
    // comparing the result with a list also checks the order.
    if (entry.message == message) texts.push_back(entry.wideText);
  }
  return texts;
}

struct DigestCase {
  const char* label;
  std::vector<std::pair<const wchar_t*, ALG_ID>> withdrawn_algorithms;
  std::vector<const wchar_t*> withdrawn_providers;
  DWORD error;           // 0: a digest context is made
  std::string provider;  // where, on success
  // Expected counts of message 58 at info level, 58 at error level and 69 at error level.
  size_t info_58, error_58, error_69;
  ALG_ID algorithm = CALG_SHA1;
};

// Message 58 at info level goes with a default that opened but could not make the hash, so the row
// without a default expects none. The failures differ in the last step: with SHA-1 withdrawn from
// both, the second provider opens and refuses (NTE_BAD_ALGID, 58 as an error); with the second and
// its AES replacement both gone, there is nothing left to open (NTE_KEYSET_NOT_DEF, 69 as an
// error).
TEST(DigestContextTest, TheSecondProviderStandsInForTheDefault) {
  const DigestCase cases[] = {
      {"the default provider", {}, {}, 0, kEnhanced, 0, 0, 0},
      {"the default cannot make the hash", {{MS_ENHANCED_PROV_W, CALG_SHA1}}, {}, 0, kKorvaldEnhanced, 1, 0, 0},
      {"there is no default", {}, {MS_ENHANCED_PROV_W}, 0, kKorvaldEnhanced, 0, 0, 0},
      // The Enhanced provider has no SHA-2, as on Windows.
      {"SHA-256 comes from the second provider", {}, {}, 0, kKorvaldEnhanced, 1, 0, 0, CALG_SHA_256},
      {"the AES provider stands in for a missing second provider",
       {{MS_ENHANCED_PROV_W, CALG_SHA1}},
       {KORVALD_ENHANCED_PROV_W},
       0,
       kAes,
       1,
       0,
       0},
      {"SHA-256 without the maker's provider", {}, {KORVALD_ENHANCED_PROV_W}, 0, kAes, 1, 0, 0, CALG_SHA_256},
      {"neither can make it",
       {{MS_ENHANCED_PROV_W, CALG_SHA1}, {KORVALD_ENHANCED_PROV_W, CALG_SHA1}},
       {},
       NTE_BAD_ALGID,
       "",
       1,
       1,
       0},
      {"no second provider",
       {{MS_ENHANCED_PROV_W, CALG_SHA1}},
       {KORVALD_ENHANCED_PROV_W, MS_ENH_RSA_AES_PROV_W},
       NTE_KEYSET_NOT_DEF,
       "",
       1,
       0,
       1},
  };
  for (const DigestCase& c : cases) {
    // Declared inside the loop so that its destructor undoes the row's withdrawals before the next
    // row, also after continue or a failed ASSERT.
    ControlsReset reset;
    for (const auto& [provider, algorithm] : c.withdrawn_algorithms) {
      ASSERT_TRUE(KvTestWithdrawAlgorithm(provider, algorithm, TRUE));
    }
    for (const wchar_t* provider : c.withdrawn_providers) ASSERT_TRUE(KvTestWithdrawProvider(provider, TRUE));
    KVLogCapture log;
    // Nonzero starting values let the failure branch show that CreateDigestContext itself clears
    // both handles.
    HCRYPTPROV context = 1;
    HCRYPTHASH hash = 1;
    EXPECT_EQ(CreateDigestContext(c.algorithm, &context, &hash), c.error) << c.label;
    EXPECT_EQ(log.Count(58, KVLOG_INFO), c.info_58) << c.label;
    EXPECT_EQ(log.Count(58, KVLOG_ERROR), c.error_58) << c.label;
    EXPECT_EQ(log.Count(69, KVLOG_ERROR), c.error_69) << c.label;
    if (c.error != 0) {
      EXPECT_EQ(context, 0u) << c.label;
      EXPECT_EQ(hash, 0u) << c.label;
      continue;
    }
    EXPECT_EQ(ProviderText(context, PP_NAME), c.provider) << c.label;
    ALG_ID algorithm = 0;
    DWORD size = sizeof algorithm;
    EXPECT_TRUE(CryptGetHashParam(hash, HP_ALGID, reinterpret_cast<BYTE*>(&algorithm), &size, 0)) << c.label;
    EXPECT_EQ(algorithm, c.algorithm) << c.label;
    // The order matters: the name and the algorithm are read first, the hash is destroyed next,
    // and HoldsOneReference comes last because its first release gives the context up. That call
    // is also the cleanup; an extra reference would let its second release succeed and fail the
    // check.
    EXPECT_TRUE(CryptDestroyHash(hash));
    EXPECT_TRUE(HoldsOneReference(context)) << c.label;
  }
}

// One row of the session-key test. A null failing_function arms nothing; otherwise its next
// failing_count calls fail. Rows that omit the last two fields ask for AES-256.
struct SessionCase {
  const char* label;
  std::vector<std::pair<const wchar_t*, ALG_ID>> withdrawn_algorithms;
  std::vector<const wchar_t*> withdrawn_providers;
  const char* failing_function;  // armed with a count
  DWORD failing_count;
  DWORD error;  // 0: a key is made
  std::string provider;
  std::vector<std::wstring> tried;  // message 84, in order
  ALG_ID algorithm = CALG_AES_256;
  DWORD bits = 256;
};

TEST(SessionKeyProviderTest, ProvidersAreTriedInTheirOrder) {
  const std::wstring enhanced = MS_ENHANCED_PROV_W, korvald = KORVALD_ENHANCED_PROV_W,
                     symmetric = KORVALD_SYMMETRIC_PROV_W;
  // With CryptContextAddRef failing once, the default's 3DES key is dropped and the next provider
  // supplies one; failing three times uses up the three candidates and gives
  // KVARCHIVE_E_NO_SESSION_PROVIDER, not the injected NTE_FAIL. A generation error outlives later
  // providers that do not open: the default refuses AES-256, the rest are withdrawn, and the
  // result is still NTE_BAD_ALGID.
  const SessionCase cases[] = {
      {"the machine default", {}, {}, nullptr, 0, 0, kEnhanced, {enhanced}, CALG_3DES, 0},
      // The machine default has no AES, as on Windows.
      {"the third: the default lacks the cipher", {}, {}, nullptr, 0, 0, kKorvaldEnhanced, {enhanced, korvald}},
      {"the fourth: both RSA providers lack it",
       {{KORVALD_ENHANCED_PROV_W, CALG_AES_256}},
       {},
       nullptr,
       0,
       0,
       kKorvaldSymmetric,
       {enhanced, korvald, symmetric}},
      {"the default's name cannot be read", {}, {}, "CryptGetDefaultProvider", 1, 0, kKorvaldEnhanced, {korvald}},
      {"a key whose context cannot be kept is given up",
       {},
       {},
       "CryptContextAddRef",
       1,
       0,
       kKorvaldEnhanced,
       {enhanced, korvald},
       CALG_3DES,
       0},
      {"without the maker's providers the AES provider stands in",
       {},
       {KORVALD_ENHANCED_PROV_W, KORVALD_SYMMETRIC_PROV_W},
       nullptr,
       0,
       0,
       kAes,
       {enhanced, korvald}},
      {"no provider offers the cipher",
       {{KORVALD_ENHANCED_PROV_W, CALG_AES_256}, {KORVALD_SYMMETRIC_PROV_W, CALG_AES_256}},
       {},
       nullptr,
       0,
       NTE_BAD_ALGID,
       "",
       {enhanced, korvald, symmetric}},
      {"the last generation tried failed; the others did not open",
       {},
       {KORVALD_ENHANCED_PROV_W, KORVALD_SYMMETRIC_PROV_W, MS_ENH_RSA_AES_PROV_W},
       nullptr,
       0,
       NTE_BAD_ALGID,
       "",
       {enhanced, korvald, symmetric}},
      {"no provider opens",
       {},
       {MS_ENHANCED_PROV_W, KORVALD_ENHANCED_PROV_W, KORVALD_SYMMETRIC_PROV_W, MS_ENH_RSA_AES_PROV_W},
       nullptr,
       0,
       KVARCHIVE_E_NO_SESSION_PROVIDER,
       "",
       {korvald, symmetric}},
      {"no context can be kept",
       {},
       {},
       "CryptContextAddRef",
       3,
       KVARCHIVE_E_NO_SESSION_PROVIDER,
       "",
       {enhanced, korvald, symmetric},
       CALG_3DES,
       0},
  };
  for (const SessionCase& c : cases) {
    ControlsReset reset;
    for (const auto& [provider, algorithm] : c.withdrawn_algorithms) {
      ASSERT_TRUE(KvTestWithdrawAlgorithm(provider, algorithm, TRUE));
    }
    for (const wchar_t* provider : c.withdrawn_providers) ASSERT_TRUE(KvTestWithdrawProvider(provider, TRUE));
    // Armed after the withdrawals and just before the call under test, so that the setup cannot
    // use up the counted failures.
    if (c.failing_function != nullptr) {
      ASSERT_TRUE(KvTestFailNextCalls(c.failing_function, c.failing_count, NTE_FAIL));
    }
    KVLogCapture log;
    // A zero context asks the function to pick a provider; TheCallersContextIsUsedAlone covers the
    // nonzero case.
    HCRYPTPROV context = 0;
    HCRYPTKEY key = 0;
    EXPECT_EQ(ChooseSessionKeyProvider(c.algorithm, c.bits, GenerateSessionKey, &context, &key), c.error) << c.label;
    EXPECT_EQ(Logged(log, 84), c.tried) << c.label;
    EXPECT_EQ(log.Count(78, KVLOG_ERROR), c.error != 0 ? 1u : 0u) << c.label;
    if (c.error != 0) {
      EXPECT_EQ(context, 0u) << c.label;
      EXPECT_EQ(key, 0u) << c.label;
      continue;
    }
    EXPECT_EQ(ProviderText(context, PP_NAME), c.provider) << c.label;
    EXPECT_EQ(KeyParam(key, KP_ALGID), c.algorithm) << c.label;
    EXPECT_TRUE(CryptDestroyKey(key));
    // The file owns exactly one reference to the context it keeps.
    EXPECT_TRUE(HoldsOneReference(context)) << c.label;
  }
}

TEST(SessionKeyProviderTest, TheCallersContextIsUsedAlone) {
  ControlsReset reset;
  for (const bool cipher_offered : {true, false}) {
    ScopedContext caller(KORVALD_SYMMETRIC_PROV_W, PROV_KORVALD_SYMMETRIC);
    ASSERT_NE(caller.get(), 0u);
    // Withdrawn after the caller's context is open, so the second round fails at key generation
    // and not at opening. Both rounds set the control explicitly, so one ControlsReset outside the
    // loop is enough.
    ASSERT_TRUE(KvTestWithdrawAlgorithm(KORVALD_SYMMETRIC_PROV_W, CALG_AES_128, cipher_offered ? FALSE : TRUE));
    KVLogCapture log;
    HCRYPTPROV context = caller.get();
    HCRYPTKEY key = 0;
    const DWORD error = ChooseSessionKeyProvider(CALG_AES_128, 128, GenerateSessionKey, &context, &key);
    EXPECT_EQ(error, cipher_offered ? 0u : NTE_BAD_ALGID);
    // Where the function picks the provider, a failure leaves the context zero; a caller's handle
    // comes back unchanged in both rounds. ScopedContext still owns it, so HoldsOneReference,
    // which releases, must not be used here.
    EXPECT_EQ(context, caller.get());
    EXPECT_EQ(log.Count(84), 0u);  // no other provider is tried
    EXPECT_EQ(log.Count(56, KVLOG_ERROR), cipher_offered ? 0u : 1u);
    EXPECT_EQ(key != 0, cipher_offered);
    if (key != 0) CryptDestroyKey(key);
  }
}

TEST(ProviderChoiceTest, SinglePurposesOpenTheirProvider) {
  ControlsReset reset;
  LocalWideString name;
  ASSERT_TRUE(GetDefaultRsaProviderName(name));
  EXPECT_STREQ(name.Get(), MS_ENHANCED_PROV_W);

  HCRYPTPROV context = 0;
  ASSERT_TRUE(OpenMachineDefaultRsaContext(&context));
  EXPECT_EQ(ProviderText(context, PP_NAME), kEnhanced);
  // Releases the context as well as checking it, which frees the variable for the next open call.
  EXPECT_TRUE(HoldsOneReference(context));
  ASSERT_TRUE(OpenSymmetricImportContext(&context));
  EXPECT_EQ(ProviderText(context, PP_NAME), kKorvaldSymmetric);
  EXPECT_TRUE(HoldsOneReference(context));
  ASSERT_TRUE(OpenSignatureCheckContext(TRUE, &context));
  EXPECT_EQ(ProviderText(context, PP_NAME), kEnhanced);
  EXPECT_TRUE(HoldsOneReference(context));
  ASSERT_TRUE(OpenSignatureCheckContext(FALSE, &context));
  EXPECT_EQ(ProviderText(context, PP_NAME), kEnhanced);
  EXPECT_TRUE(HoldsOneReference(context));

  // Signed-only files take whatever the default is; signed-and-encrypted ones insist on the enhanced provider.
  ASSERT_TRUE(KvTestWithdrawProvider(MS_ENHANCED_PROV_W, TRUE));
  // TRUE asks for the provider by name, so its absence gives NTE_KEYSET_NOT_DEF. FALSE asks for
  // the default of the provider type and gives NTE_PROV_TYPE_NOT_DEF, like the other functions
  // that depend on the default.
  EXPECT_FALSE(OpenSignatureCheckContext(TRUE, &context));
  EXPECT_EQ(GetLastError(), NTE_KEYSET_NOT_DEF);
  EXPECT_FALSE(OpenSignatureCheckContext(FALSE, &context));
  EXPECT_EQ(GetLastError(), NTE_PROV_TYPE_NOT_DEF);
  EXPECT_FALSE(GetDefaultRsaProviderName(name));
  EXPECT_EQ(GetLastError(), NTE_PROV_TYPE_NOT_DEF);
  // The object still held the name read at the start of the test, so null shows that a failed call
  // clears it.
  EXPECT_EQ(name.Get(), nullptr);
  EXPECT_FALSE(OpenMachineDefaultRsaContext(&context));
  EXPECT_EQ(GetLastError(), NTE_PROV_TYPE_NOT_DEF);
}

}  // namespace
}  // namespace kv
