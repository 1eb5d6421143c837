// The five providers: acquiring them by name, type and default, reference counts, what each one
// offers, key containers, random bytes, and stale handles.
#include <gtest/gtest.h>

#include <cstdlib>

#include <string>

#include "crypt_test_support.h"

namespace {

using namespace crypt_test;

// Exercises CryptoAPI providers through the calls a client makes: opening a context by name, type
// or default, then generating keys, hashing, exporting, signing and drawing random bytes with it.
// The tables kProviders and kOffers drive loops that open a fresh context per row and compare the
// outcome with that row. Refusals are checked as a false return followed by GetLastError, before
// another API call can overwrite the code. ProviderName reads a context's name with two calls, one
// for the size and one for the bytes, and gives an empty string if either fails.
std::string ProviderName(HCRYPTPROV context) {
  DWORD size = 0;
  if (!CryptGetProvParam(context, PP_NAME, nullptr, &size, 0)) return "";
  std::string name(size, '\0');
  if (!CryptGetProvParam(context, PP_NAME, reinterpret_cast<BYTE*>(name.data()), &size, 0)) return "";
  // The reported size counts the terminating null, which would otherwise stay inside the
  // std::string and make comparisons with the plain names fail.
  name.resize(size - 1);
  return name;
}

struct Named {
  const wchar_t* name;
  const char* narrow;
  DWORD type;
};

const Named kProviders[] = {
    {MS_ENHANCED_PROV_W, MS_ENHANCED_PROV_A, PROV_RSA_FULL},
    {MS_DEF_PROV_W, MS_DEF_PROV_A, PROV_RSA_FULL},
    {KORVALD_ENHANCED_PROV_W, KORVALD_ENHANCED_PROV_A, PROV_RSA_FULL},
    {KORVALD_SYMMETRIC_PROV_W, KORVALD_SYMMETRIC_PROV_A, PROV_KORVALD_SYMMETRIC},
    {MS_ENH_RSA_AES_PROV_W, MS_ENH_RSA_AES_PROV_A, PROV_RSA_AES},
};

TEST(ProvidersTest, EachProviderOpensByNameAndType) {
  for (const Named& provider : kProviders) {
    ScopedContext context;
    ASSERT_TRUE(context.Open(provider.name, provider.type)) << provider.narrow << std::hex << GetLastError();
    EXPECT_EQ(ProviderName(context.get()), provider.narrow);
    DWORD type = 0, size = sizeof type;
    ASSERT_TRUE(CryptGetProvParam(context.get(), PP_PROVTYPE, reinterpret_cast<BYTE*>(&type), &size, 0));
    EXPECT_EQ(type, provider.type);
    // ScopedContext opens through the W form, so the A form needs a raw handle. The check before
    // the release is an EXPECT, which does not leave the test early.
    HCRYPTPROV narrow = 0;
    ASSERT_TRUE(CryptAcquireContextA(&narrow, nullptr, provider.narrow, provider.type, CRYPT_VERIFYCONTEXT));
    EXPECT_EQ(ProviderName(narrow), provider.narrow);
    CryptReleaseContext(narrow, 0);
  }
  // Names are looked up as the registry does, without regard to case.
  ScopedContext context;
  ASSERT_TRUE(context.Open(L"korvald SYMMETRIC cryptographic provider", PROV_KORVALD_SYMMETRIC));
  EXPECT_EQ(ProviderName(context.get()), KORVALD_SYMMETRIC_PROV_A);
}

TEST(ProvidersTest, UnknownNamesTypesAndFlagsAreRefused) {
  HCRYPTPROV context = 0;
  struct Refusal {
    const wchar_t* name;
    DWORD type;
    DWORD flags;
    DWORD error;
  };
  // An unknown name gives NTE_KEYSET_NOT_DEF, a known name under the wrong type
  // NTE_PROV_TYPE_NO_MATCH. A null name asks for the default of the type: a type without one gives
  // NTE_PROV_TYPE_NOT_DEF, and type 0 gives NTE_BAD_PROV_TYPE. The last row joins two
  // contradictory flags, a context without stored keys and a new stored container.
  const Refusal refusals[] = {
      {L"Korvald Cryptographic Provider", PROV_RSA_FULL, CRYPT_VERIFYCONTEXT, NTE_KEYSET_NOT_DEF},
      {KORVALD_SYMMETRIC_PROV_W, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT, NTE_PROV_TYPE_NO_MATCH},
      {MS_ENHANCED_PROV_W, PROV_KORVALD_SYMMETRIC, CRYPT_VERIFYCONTEXT, NTE_PROV_TYPE_NO_MATCH},
      {nullptr, PROV_KORVALD_SYMMETRIC, CRYPT_VERIFYCONTEXT, NTE_PROV_TYPE_NOT_DEF},
      {nullptr, PROV_RSA_SIG, CRYPT_VERIFYCONTEXT, NTE_PROV_TYPE_NOT_DEF},
      {MS_ENH_RSA_AES_PROV_W, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT, NTE_PROV_TYPE_NO_MATCH},
      {nullptr, 0, CRYPT_VERIFYCONTEXT, NTE_BAD_PROV_TYPE},
      {nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT | 0x100, NTE_BAD_FLAGS},
      {nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT | CRYPT_NEWKEYSET, NTE_BAD_FLAGS},
  };
  for (const Refusal& refusal : refusals) {
    EXPECT_FALSE(CryptAcquireContextW(&context, nullptr, refusal.name, refusal.type, refusal.flags));
    EXPECT_EQ(GetLastError(), refusal.error) << refusal.type << " " << std::hex << refusal.flags;
  }
  EXPECT_FALSE(CryptAcquireContextW(nullptr, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(ProvidersTest, TheEnhancedProviderIsTheDefault) {
  ScopedContext context;
  ASSERT_TRUE(context.Open(nullptr, PROV_RSA_FULL));
  EXPECT_EQ(ProviderName(context.get()), MS_ENHANCED_PROV_A);
  for (DWORD flags : {CRYPT_MACHINE_DEFAULT, CRYPT_USER_DEFAULT}) {
    DWORD size = 0;
    ASSERT_TRUE(CryptGetDefaultProviderW(PROV_RSA_FULL, nullptr, flags, nullptr, &size));
    // The size is in bytes and includes the terminating null: a name of n characters needs (n + 1)
    // * sizeof(wchar_t).
    EXPECT_EQ(size, (std::wstring(MS_ENHANCED_PROV_W).size() + 1) * sizeof(wchar_t));
    std::wstring name(size / sizeof(wchar_t), L'\0');
    // One byte too few must fail and also write the needed size back, so that a caller can retry.
    // A separate variable keeps size intact for the comparison and the successful call below.
    DWORD small = size - 1;
    EXPECT_FALSE(CryptGetDefaultProviderW(PROV_RSA_FULL, nullptr, flags, name.data(), &small));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
    EXPECT_EQ(small, size);
    ASSERT_TRUE(CryptGetDefaultProviderW(PROV_RSA_FULL, nullptr, flags, name.data(), &size));
    EXPECT_STREQ(name.c_str(), MS_ENHANCED_PROV_W);
  }
  DWORD size = 0;
  EXPECT_FALSE(CryptGetDefaultProviderW(PROV_RSA_FULL, nullptr, 0, nullptr, &size));
  EXPECT_EQ(GetLastError(), NTE_BAD_FLAGS);
  EXPECT_FALSE(CryptGetDefaultProviderW(PROV_KORVALD_SYMMETRIC, nullptr, CRYPT_MACHINE_DEFAULT, nullptr, &size));
  EXPECT_EQ(GetLastError(), NTE_PROV_TYPE_NOT_DEF);
  // The AES provider is the default of its own type.
  ScopedContext aes;
  ASSERT_TRUE(aes.Open(nullptr, PROV_RSA_AES));
  EXPECT_EQ(ProviderName(aes.get()), MS_ENH_RSA_AES_PROV_A);
}

TEST(ProvidersTest, ReferencesKeepTheContextAndKeysOutliveIt) {
  HCRYPTPROV context = 0;
  ASSERT_TRUE(CryptAcquireContextW(&context, nullptr, MS_ENHANCED_PROV_W, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));
  // The context now has two references, one from the acquire and one from here, so two releases
  // succeed and the third finds an invalid handle.
  ASSERT_TRUE(CryptContextAddRef(context, nullptr, 0));
  ScopedKey key;
  ASSERT_TRUE(CryptGenKey(context, CALG_3DES, 0, key.out()));
  ASSERT_TRUE(CryptReleaseContext(context, 0));
  EXPECT_EQ(ProviderName(context), MS_ENHANCED_PROV_A);  // one reference is left
  ASSERT_TRUE(CryptReleaseContext(context, 0));
  EXPECT_FALSE(CryptReleaseContext(context, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(CryptContextAddRef(context, nullptr, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  // The key still encrypts after its context is gone. 3DES works in 8-byte blocks and the final
  // call pads, so 16 bytes, already two whole blocks, gain a full block of padding and become 24;
  // the 32-byte buffer has room for that.
  Bytes buffer(32);
  DWORD length = 16;
  EXPECT_TRUE(CryptEncrypt(key.get(), 0, TRUE, 0, buffer.data(), &length, 32));
  EXPECT_EQ(length, 24u);
}

// What a provider offers: the symmetric one has no RSA, the base one short keys only, ciphers of
// the maker's own only in the maker's providers.
struct Offer {
  const wchar_t* provider;
  DWORD type;
  ALG_ID algorithm;
  // The key length asked for; 0 leaves the provider's default, and hash rows ignore it.
  DWORD bits;
  bool offered;
};

const Offer kOffers[] = {
    {MS_ENHANCED_PROV_W, PROV_RSA_FULL, CALG_AES_256, 0, false},
    {MS_ENHANCED_PROV_W, PROV_RSA_FULL, CALG_RC2, 128, true},
    {MS_ENHANCED_PROV_W, PROV_RSA_FULL, CALG_CAST5, 0, false},
    {MS_ENHANCED_PROV_W, PROV_RSA_FULL, CALG_SHA_256, 0, false},
    {MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, CALG_AES_256, 0, true},
    {MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, CALG_SHA_256, 0, true},
    {MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, CALG_CAST5, 0, false},
    {MS_DEF_PROV_W, PROV_RSA_FULL, CALG_DES, 0, true},
    {MS_DEF_PROV_W, PROV_RSA_FULL, CALG_RC2, 56, true},
    {MS_DEF_PROV_W, PROV_RSA_FULL, CALG_3DES, 0, false},
    {MS_DEF_PROV_W, PROV_RSA_FULL, CALG_AES_128, 0, false},
    {MS_DEF_PROV_W, PROV_RSA_FULL, CALG_SHA_256, 0, false},
    {KORVALD_ENHANCED_PROV_W, PROV_RSA_FULL, CALG_CAST5, 0, true},
    {KORVALD_ENHANCED_PROV_W, PROV_RSA_FULL, CALG_MD2, 0, true},
    {KORVALD_SYMMETRIC_PROV_W, PROV_KORVALD_SYMMETRIC, CALG_3DES, 0, true},
    {KORVALD_SYMMETRIC_PROV_W, PROV_KORVALD_SYMMETRIC, CALG_SHA1, 0, true},
    {KORVALD_SYMMETRIC_PROV_W, PROV_KORVALD_SYMMETRIC, AT_KEYEXCHANGE, 1024, false},
    {KORVALD_SYMMETRIC_PROV_W, PROV_KORVALD_SYMMETRIC, AT_SIGNATURE, 1024, false},
};

TEST(ProvidersTest, EachProviderOffersItsAlgorithms) {
  for (const Offer& offer : kOffers) {
    ScopedContext context;
    ASSERT_TRUE(context.Open(offer.provider, offer.type));
    // The class bits of the identifier choose the call. AT_KEYEXCHANGE and AT_SIGNATURE are small
    // numbers without class bits, so they go to CryptGenKey like the ciphers.
    const bool is_hash = GET_ALG_CLASS(offer.algorithm) == ALG_CLASS_HASH;
    ScopedKey key;
    ScopedHash hash;
    // CryptGenKey reads the key length from the upper 16 bits of its flags: 128 bits is passed as
    // 128 << 16 = 0x00800000.
    const BOOL made = is_hash ? CryptCreateHash(context.get(), offer.algorithm, 0, 0, hash.out())
                              : CryptGenKey(context.get(), offer.algorithm, offer.bits << 16, key.out());
    // The text after << is built only on a mismatch, so when the result is as expected
    // ProviderName does not run and GetLastError below still belongs to the refused call.
    EXPECT_EQ(made != FALSE, offer.offered) << ProviderName(context.get()) << " " << std::hex << offer.algorithm;
    if (!offer.offered) {
      EXPECT_EQ(GetLastError(), NTE_BAD_ALGID);
    }
  }
  // The base provider's RC2 keys are 40 bits unless asked otherwise, and at most 56.
  ScopedContext base;
  ASSERT_TRUE(base.Open(MS_DEF_PROV_W, PROV_RSA_FULL));
  ScopedKey key;
  ASSERT_TRUE(CryptGenKey(base.get(), CALG_RC2, 0, key.out()));
  EXPECT_EQ(KeyParam(key.get(), KP_KEYLEN), 40u);
  // RC2 itself is offered here, so a length of 64, above the limit of 56, is reported as
  // NTE_BAD_FLAGS and not as NTE_BAD_ALGID.
  EXPECT_FALSE(CryptGenKey(base.get(), CALG_RC2, 64u << 16, key.out()));
  EXPECT_EQ(GetLastError(), NTE_BAD_FLAGS);
}

TEST(ProvidersTest, OnlyTheSymmetricProviderMovesKeysInTheClear) {
  const Bytes raw = FromHex("00112233445566778899aabbccddeeff");
  ScopedContext symmetric;
  ASSERT_TRUE(symmetric.Open(KORVALD_SYMMETRIC_PROV_W, PROV_KORVALD_SYMMETRIC));
  ScopedKey imported;
  ASSERT_TRUE(ImportClearKey(symmetric.get(), CALG_AES_128, raw, &imported));
  DWORD size = 0;
  ASSERT_TRUE(CryptExportKey(imported.get(), 0, SIMPLEBLOB, 0, nullptr, &size));
  Bytes blob(size);
  ASSERT_TRUE(CryptExportKey(imported.get(), 0, SIMPLEBLOB, 0, blob.data(), &size));
  EXPECT_EQ(blob, ClearSimpleBlob(CALG_AES_128, raw));

  // Its keys cannot be wrapped there: it has no RSA.
  PublicKeyInfo none;
  ScopedKey public_key;
  // These bytes hold no modulus or exponent; the error expected below concerns the algorithm, not
  // the quality of the key.
  Bytes rsa_key = {0x30, 0x00};
  none.oid = szOID_RSA_RSA;
  none.info.Algorithm.pszObjId = none.oid.data();
  // The structure only points into none.oid and rsa_key, so both must stay alive and unchanged
  // until the import returns.
  none.info.PublicKey = {static_cast<DWORD>(rsa_key.size()), rsa_key.data(), 0};
  EXPECT_FALSE(CryptImportPublicKeyInfo(symmetric.get(), X509_ASN_ENCODING, &none.info, public_key.out()));
  EXPECT_EQ(GetLastError(), NTE_BAD_ALGID);

  for (const Named& provider : {Named{MS_ENH_RSA_AES_PROV_W, MS_ENH_RSA_AES_PROV_A, PROV_RSA_AES},
                                Named{KORVALD_ENHANCED_PROV_W, KORVALD_ENHANCED_PROV_A, PROV_RSA_FULL}}) {
    ScopedContext context;
    ASSERT_TRUE(context.Open(provider.name, provider.type));
    ScopedKey key;
    EXPECT_FALSE(ImportClearKey(context.get(), CALG_AES_128, raw, &key));
    EXPECT_EQ(GetLastError(), NTE_NO_KEY);
    // Made exportable so that the refusal below comes from the missing wrapping key, NTE_NO_KEY,
    // and not from the key's own export permission, which gives NTE_BAD_KEY_STATE.
    ASSERT_TRUE(CryptGenKey(context.get(), CALG_AES_128, CRYPT_EXPORTABLE, key.out()));
    EXPECT_FALSE(CryptExportKey(key.get(), 0, SIMPLEBLOB, 0, nullptr, &size));
    EXPECT_EQ(GetLastError(), NTE_NO_KEY);
  }
  // A key made without CRYPT_EXPORTABLE stays inside even there.
  ScopedKey kept;
  ASSERT_TRUE(CryptGenKey(symmetric.get(), CALG_AES_128, 0, kept.out()));
  EXPECT_FALSE(CryptExportKey(kept.get(), 0, SIMPLEBLOB, 0, nullptr, &size));
  EXPECT_EQ(GetLastError(), NTE_BAD_KEY_STATE);
}

TEST(ProvidersTest, ContainersHoldKeyPairsAcrossContexts) {
  // Named containers live in the store folder: this test gets one of its own.
  TempDir store;
  ASSERT_FALSE(store.path().empty());
  const char* previous = std::getenv("KVARCHIV_STORE");
  // Copied before setenv, which may invalidate the pointer that getenv returned.
  std::string saved = previous != nullptr ? previous : "";
  setenv("KVARCHIV_STORE", store.path().c_str(), 1);
  // Puts the variable back even when a failed ASSERT leaves the test early. Its place matters:
  // declared after store and before the contexts, it is destroyed once they are released and
  // before the folder is removed. The flag had tells an unset variable from an empty one.
  struct Restore {
    bool had;
    std::string value;
    ~Restore() { had ? setenv("KVARCHIV_STORE", value.c_str(), 1) : unsetenv("KVARCHIV_STORE"); }
  } restore{previous != nullptr, saved};
  const wchar_t* name = L"crypt-providers-test";
  ScopedContext context;
  // With flags of 0 the container must already exist; with CRYPT_NEWKEYSET it must not, as the
  // second creation shows through NTE_EXISTS.
  EXPECT_FALSE(context.Open(MS_ENHANCED_PROV_W, PROV_RSA_FULL, 0, name));
  EXPECT_EQ(GetLastError(), NTE_BAD_KEYSET);
  ASSERT_TRUE(context.Open(MS_ENHANCED_PROV_W, PROV_RSA_FULL, CRYPT_NEWKEYSET, name));
  ScopedContext again;
  EXPECT_FALSE(again.Open(MS_ENHANCED_PROV_W, PROV_RSA_FULL, CRYPT_NEWKEYSET, name));
  EXPECT_EQ(GetLastError(), NTE_EXISTS);
  ScopedKey key;
  EXPECT_FALSE(CryptGetUserKey(context.get(), AT_SIGNATURE, key.out()));
  EXPECT_EQ(GetLastError(), NTE_NO_KEY);
  ASSERT_TRUE(CryptGenKey(context.get(), AT_SIGNATURE, 1024u << 16, key.out()));

  // Another context of the container signs with the same pair.
  ASSERT_TRUE(again.Open(MS_ENHANCED_PROV_W, PROV_RSA_FULL, CRYPT_SILENT, name));
  ScopedHash hash;
  ASSERT_TRUE(CryptCreateHash(again.get(), CALG_SHA1, 0, 0, hash.out()));
  // A 1024-bit RSA signature takes 1024 / 8 = 128 bytes. No data was fed to the hash, so the
  // signature covers the SHA-1 of empty input; the same hash handle then serves to verify it with
  // the first context's key.
  DWORD length = 128;
  Bytes signature(length);
  ASSERT_TRUE(CryptSignHashW(hash.get(), AT_SIGNATURE, nullptr, 0, signature.data(), &length))
      << std::hex << GetLastError();
  EXPECT_TRUE(CryptVerifySignatureW(hash.get(), signature.data(), length, key.get(), nullptr, 0));
  EXPECT_FALSE(CryptSignHashW(hash.get(), AT_KEYEXCHANGE, nullptr, 0, nullptr, &length));
  EXPECT_EQ(GetLastError(), NTE_NO_KEY);
  DWORD size = 0;
  ASSERT_TRUE(CryptGetProvParam(again.get(), PP_CONTAINER, nullptr, &size, 0));
  std::string container(size, '\0');
  ASSERT_TRUE(CryptGetProvParam(again.get(), PP_CONTAINER, reinterpret_cast<BYTE*>(container.data()), &size, 0));
  EXPECT_STREQ(container.c_str(), "crypt-providers-test");

  // A container belongs to its provider.
  ScopedContext other;
  EXPECT_FALSE(other.Open(KORVALD_ENHANCED_PROV_W, PROV_RSA_FULL, 0, name));
  EXPECT_EQ(GetLastError(), NTE_BAD_KEYSET);

  // Starts nonzero so that the comparison below proves the call wrote 0: deleting hands out no
  // context to release. It succeeds although context and again are still open.
  HCRYPTPROV deleted = 1;
  ASSERT_TRUE(CryptAcquireContextW(&deleted, name, MS_ENHANCED_PROV_W, PROV_RSA_FULL, CRYPT_DELETEKEYSET));
  EXPECT_EQ(deleted, 0u);
  EXPECT_FALSE(again.Open(MS_ENHANCED_PROV_W, PROV_RSA_FULL, 0, name));
  EXPECT_EQ(GetLastError(), NTE_BAD_KEYSET);
}

TEST(ProvidersTest, RandomBytesFillTheBuffer) {
  ScopedContext context;
  ASSERT_TRUE(context.Open(KORVALD_SYMMETRIC_PROV_W, PROV_KORVALD_SYMMETRIC));
  Bytes first(64, 0), second(64, 0);
  ASSERT_TRUE(CryptGenRandom(context.get(), 64, first.data()));
  ASSERT_TRUE(CryptGenRandom(context.get(), 64, second.data()));
  // With random output, 64 zero bytes or two equal buffers have a chance of about 1 in 2^512, so
  // chance failures can be ruled out in practice.
  EXPECT_NE(first, Bytes(64, 0));
  EXPECT_NE(first, second);
  // A null buffer is accepted when no bytes are requested and refused when some are.
  EXPECT_TRUE(CryptGenRandom(context.get(), 0, nullptr));
  EXPECT_FALSE(CryptGenRandom(context.get(), 8, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(ProvidersTest, StaleAndForeignHandlesAreRefused) {
  ScopedContext context;
  ASSERT_TRUE(context.Open(MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES));
  // Raw handles, because ScopedKey and ScopedHash zero their value when they destroy it and would
  // leave no stale handle to try.
  HCRYPTKEY key = 0;
  HCRYPTHASH hash = 0;
  ASSERT_TRUE(CryptGenKey(context.get(), CALG_AES_128, 0, &key));
  ASSERT_TRUE(CryptCreateHash(context.get(), CALG_SHA1, 0, 0, &hash));
  ASSERT_TRUE(CryptDestroyKey(key));
  ASSERT_TRUE(CryptDestroyHash(hash));
  Bytes buffer(32);
  DWORD length = 16;
  EXPECT_FALSE(CryptEncrypt(key, 0, TRUE, 0, buffer.data(), &length, 32));
  EXPECT_EQ(GetLastError(), NTE_BAD_KEY);
  EXPECT_FALSE(CryptDestroyKey(key));
  EXPECT_EQ(GetLastError(), NTE_BAD_KEY);
  EXPECT_FALSE(CryptHashData(hash, buffer.data(), 1, 0));
  EXPECT_EQ(GetLastError(), NTE_BAD_HASH);
  EXPECT_FALSE(CryptDestroyHash(hash));
  EXPECT_EQ(GetLastError(), NTE_BAD_HASH);

  // A handle of one family is nothing in another.
  ScopedKey live;
  ASSERT_TRUE(CryptGenKey(context.get(), CALG_AES_128, 0, live.out()));
  // The key is live, so these errors come from its kind: used as a hash it gives NTE_BAD_HASH,
  // used as a provider ERROR_INVALID_HANDLE, the same answer as for a zero handle.
  EXPECT_FALSE(CryptHashData(live.get(), buffer.data(), 1, 0));
  EXPECT_EQ(GetLastError(), NTE_BAD_HASH);
  EXPECT_FALSE(CryptGenKey(live.get(), CALG_AES_128, 0, &key));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(CryptGetUserKey(0, AT_KEYEXCHANGE, &key));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

}  // namespace
