// What each provider offers and refuses, as Windows' providers do: the Enhanced and Base
// PROV_RSA_FULL providers have neither AES nor SHA-2, the AES provider has both, and the maker's
// providers keep theirs. Every way an algorithm is reached agrees: CryptGenKey, CryptImportKey of
// a key blob, CryptCreateHash and the PP_ENUMALGS listing.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "cert_test_support.h"
#include "crypt_test_support.h"

namespace {

using namespace crypt_test;

struct ProviderRow {
  const wchar_t* name;
  const char* label;
  DWORD type;
  bool rsa;
  // Each algorithm below: whether the provider offers it.
  std::map<ALG_ID, bool> offers;
};

const ALG_ID kCiphers[] = {CALG_DES, CALG_3DES, CALG_RC2, CALG_CAST5, CALG_AES_128, CALG_AES_192, CALG_AES_256};
const ALG_ID kHashes[] = {CALG_MD2, CALG_MD4, CALG_MD5, CALG_SHA1, CALG_SHA_256, CALG_SHA_384, CALG_SHA_512};

const ProviderRow kRows[] = {
    {MS_ENHANCED_PROV_W,
     "Enhanced",
     PROV_RSA_FULL,
     true,
     {{CALG_DES, true},
      {CALG_3DES, true},
      {CALG_RC2, true},
      {CALG_CAST5, false},
      {CALG_AES_128, false},
      {CALG_AES_192, false},
      {CALG_AES_256, false},
      {CALG_MD2, true},
      {CALG_MD4, true},
      {CALG_MD5, true},
      {CALG_SHA1, true},
      {CALG_SHA_256, false},
      {CALG_SHA_384, false},
      {CALG_SHA_512, false}}},
    {MS_DEF_PROV_W,
     "Base",
     PROV_RSA_FULL,
     true,
     {{CALG_DES, true},
      {CALG_3DES, false},
      {CALG_RC2, true},
      {CALG_CAST5, false},
      {CALG_AES_128, false},
      {CALG_AES_192, false},
      {CALG_AES_256, false},
      {CALG_MD2, true},
      {CALG_MD4, true},
      {CALG_MD5, true},
      {CALG_SHA1, true},
      {CALG_SHA_256, false},
      {CALG_SHA_384, false},
      {CALG_SHA_512, false}}},
    {MS_ENH_RSA_AES_PROV_W,
     "AES",
     PROV_RSA_AES,
     true,
     {{CALG_DES, true},
      {CALG_3DES, true},
      {CALG_RC2, true},
      {CALG_CAST5, false},
      {CALG_AES_128, true},
      {CALG_AES_192, true},
      {CALG_AES_256, true},
      {CALG_MD2, true},
      {CALG_MD4, true},
      {CALG_MD5, true},
      {CALG_SHA1, true},
      {CALG_SHA_256, true},
      {CALG_SHA_384, true},
      {CALG_SHA_512, true}}},
    {KORVALD_ENHANCED_PROV_W,
     "Korvald Enhanced",
     PROV_RSA_FULL,
     true,
     {{CALG_DES, true},
      {CALG_3DES, true},
      {CALG_RC2, true},
      {CALG_CAST5, true},
      {CALG_AES_128, true},
      {CALG_AES_192, true},
      {CALG_AES_256, true},
      {CALG_MD2, true},
      {CALG_MD4, true},
      {CALG_MD5, true},
      {CALG_SHA1, true},
      {CALG_SHA_256, true},
      {CALG_SHA_384, false},
      {CALG_SHA_512, false}}},
    {KORVALD_SYMMETRIC_PROV_W,
     "Korvald Symmetric",
     PROV_KORVALD_SYMMETRIC,
     false,
     {{CALG_DES, true},
      {CALG_3DES, true},
      {CALG_RC2, true},
      {CALG_CAST5, true},
      {CALG_AES_128, true},
      {CALG_AES_192, true},
      {CALG_AES_256, true},
      {CALG_MD2, true},
      {CALG_MD4, true},
      {CALG_MD5, true},
      {CALG_SHA1, true},
      {CALG_SHA_256, true},
      {CALG_SHA_384, false},
      {CALG_SHA_512, false}}},
};

// The key length a test key of the cipher is made with: the base provider takes RC2 keys of at
// most 56 bits.
DWORD TestKeyBits(ALG_ID algorithm) { return algorithm == CALG_RC2 ? 40 : 0; }

// A key blob of the cipher for a provider: a SIMPLEBLOB wrapped under its exchange key where it
// has RSA (the key made in the maker's enhanced provider, which offers every cipher), in the clear
// from the symmetric provider where it has none.
Bytes BlobFor(const ProviderRow& row, HCRYPTKEY exchange, ALG_ID algorithm) {
  const DWORD flags = (TestKeyBits(algorithm) << 16) | CRYPT_EXPORTABLE;
  ScopedContext source;
  ScopedKey session, wrapping;
  DWORD size = 0;
  const bool opened = row.rsa ? source.Open(KORVALD_ENHANCED_PROV_W, PROV_RSA_FULL)
                              : source.Open(KORVALD_SYMMETRIC_PROV_W, PROV_KORVALD_SYMMETRIC);
  if (!opened || !CryptGenKey(source.get(), algorithm, flags, session.out())) {
    ADD_FAILURE() << "no source key " << std::hex << algorithm;
    return {};
  }
  if (row.rsa) {
    if (!CryptExportKey(exchange, 0, PUBLICKEYBLOB, 0, nullptr, &size)) return {};
    Bytes public_blob(size);
    if (!CryptExportKey(exchange, 0, PUBLICKEYBLOB, 0, public_blob.data(), &size) ||
        !CryptImportKey(source.get(), public_blob.data(), size, 0, 0, wrapping.out())) {
      return {};
    }
  }
  if (!CryptExportKey(session.get(), wrapping.get(), SIMPLEBLOB, 0, nullptr, &size)) return {};
  Bytes blob(size);
  if (!CryptExportKey(session.get(), wrapping.get(), SIMPLEBLOB, 0, blob.data(), &size)) return {};
  blob.resize(size);
  return blob;
}

// The algorithms PP_ENUMALGS lists, by identifier.
std::map<ALG_ID, PROV_ENUMALGS> Listed(HCRYPTPROV context) {
  std::map<ALG_ID, PROV_ENUMALGS> listed;
  DWORD flags = CRYPT_FIRST;
  for (;;) {
    PROV_ENUMALGS entry{};
    DWORD size = sizeof entry;
    if (!CryptGetProvParam(context, PP_ENUMALGS, reinterpret_cast<BYTE*>(&entry), &size, flags)) {
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
      break;
    }
    EXPECT_EQ(size, sizeof entry);
    EXPECT_EQ(entry.dwNameLen, std::strlen(entry.szName) + 1);
    listed[entry.aiAlgid] = entry;
    flags = 0;
    if (listed.size() > 64) break;  // an enumeration that never ends
  }
  return listed;
}

TEST(ProviderOffersTest, EachProviderOffersAndRefusesAsWindowsDoes) {
  for (const ProviderRow& row : kRows) {
    SCOPED_TRACE(row.label);
    ScopedContext context;
    ASSERT_TRUE(context.Open(row.name, row.type)) << std::hex << GetLastError();
    ScopedKey exchange;
    if (row.rsa) {
      ASSERT_TRUE(CryptGenKey(context.get(), AT_KEYEXCHANGE, 1024u << 16, exchange.out()));
    }
    const std::map<ALG_ID, PROV_ENUMALGS> listed = Listed(context.get());
    EXPECT_EQ(listed.count(CALG_RSA_KEYX) + listed.count(CALG_RSA_SIGN), row.rsa ? 2u : 0u);

    for (ALG_ID algorithm : kCiphers) {
      const bool offered = row.offers.at(algorithm);
      SCOPED_TRACE(std::to_string(algorithm));
      ScopedKey key;
      EXPECT_EQ(CryptGenKey(context.get(), algorithm, TestKeyBits(algorithm) << 16, key.out()) != FALSE, offered);
      if (!offered) {
        EXPECT_EQ(GetLastError(), NTE_BAD_ALGID);
      }
      const Bytes blob = BlobFor(row, exchange.get(), algorithm);
      ASSERT_FALSE(blob.empty());
      ScopedKey imported;
      EXPECT_EQ(CryptImportKey(context.get(), blob.data(), static_cast<DWORD>(blob.size()), exchange.get(), 0,
                               imported.out()) != FALSE,
                offered)
          << std::hex << GetLastError();
      if (!offered) {
        EXPECT_EQ(GetLastError(), NTE_BAD_ALGID);
      }
      EXPECT_EQ(listed.count(algorithm), offered ? 1u : 0u);
    }
    for (ALG_ID algorithm : kHashes) {
      const bool offered = row.offers.at(algorithm);
      SCOPED_TRACE(std::to_string(algorithm));
      ScopedHash hash;
      EXPECT_EQ(CryptCreateHash(context.get(), algorithm, 0, 0, hash.out()) != FALSE, offered);
      if (!offered) {
        EXPECT_EQ(GetLastError(), NTE_BAD_ALGID);
      }
      EXPECT_EQ(listed.count(algorithm), offered ? 1u : 0u);
    }
  }
}

TEST(ProviderOffersTest, TheListingNamesEachAlgorithmWithItsLength) {
  ScopedContext context;
  ASSERT_TRUE(context.Open(MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES));
  const std::map<ALG_ID, PROV_ENUMALGS> listed = Listed(context.get());
  const struct {
    ALG_ID algorithm;
    DWORD bits;
    const char* name;
  } expected[] = {{CALG_AES_256, 256, "AES-256"}, {CALG_3DES, 168, "3DES"},  {CALG_DES, 56, "DES"},
                  {CALG_RC2, 128, "RC2"},         {CALG_SHA1, 160, "SHA-1"}, {CALG_SHA_256, 256, "SHA-256"},
                  {CALG_SHA_512, 512, "SHA-512"}};
  for (const auto& e : expected) {
    ASSERT_EQ(listed.count(e.algorithm), 1u) << e.name;
    EXPECT_EQ(listed.at(e.algorithm).dwBitLen, e.bits) << e.name;
    EXPECT_STREQ(listed.at(e.algorithm).szName, e.name);
  }

  // CRYPT_FIRST starts again; a buffer too small is answered with the size and loses no entry.
  PROV_ENUMALGS first{}, again{};
  DWORD size = sizeof first;
  ASSERT_TRUE(CryptGetProvParam(context.get(), PP_ENUMALGS, reinterpret_cast<BYTE*>(&first), &size, CRYPT_FIRST));
  size = sizeof again - 1;
  EXPECT_FALSE(CryptGetProvParam(context.get(), PP_ENUMALGS, reinterpret_cast<BYTE*>(&again), &size, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
  EXPECT_EQ(size, sizeof again);
  PROV_ENUMALGS second{};
  ASSERT_TRUE(CryptGetProvParam(context.get(), PP_ENUMALGS, reinterpret_cast<BYTE*>(&second), &size, 0));
  ASSERT_TRUE(CryptGetProvParam(context.get(), PP_ENUMALGS, reinterpret_cast<BYTE*>(&again), &size, CRYPT_FIRST));
  EXPECT_EQ(again.aiAlgid, first.aiAlgid);
  EXPECT_NE(second.aiAlgid, first.aiAlgid);
  EXPECT_FALSE(CryptGetProvParam(context.get(), PP_ENUMALGS, reinterpret_cast<BYTE*>(&again), &size, CRYPT_NEXT));
  EXPECT_EQ(GetLastError(), NTE_BAD_FLAGS);

  // An algorithm the test controls withdraw is not listed.
  struct Reset {
    ~Reset() { KvTestResetControls(); }
  } reset;
  ASSERT_TRUE(KvTestWithdrawAlgorithm(MS_ENH_RSA_AES_PROV_W, CALG_AES_256, TRUE));
  EXPECT_EQ(Listed(context.get()).count(CALG_AES_256), 0u);
}

// Windows' Microsoft providers share their key containers: a pair made in the Enhanced provider
// signs with SHA-256 through the AES provider.
TEST(ProviderOffersTest, TheAesProviderOpensTheEnhancedProvidersContainers) {
  cert_test::PrivateStoreFolder store;  // named containers live in the store folder
  const wchar_t* name = L"provider-offers-test";
  ScopedContext enhanced, aes;
  ASSERT_TRUE(enhanced.Open(MS_ENHANCED_PROV_W, PROV_RSA_FULL, CRYPT_NEWKEYSET, name));
  ScopedKey pair;
  ASSERT_TRUE(CryptGenKey(enhanced.get(), AT_SIGNATURE, 1024u << 16, pair.out()));
  ScopedHash refused;
  EXPECT_FALSE(CryptCreateHash(enhanced.get(), CALG_SHA_256, 0, 0, refused.out()));
  EXPECT_EQ(GetLastError(), NTE_BAD_ALGID);

  ASSERT_TRUE(aes.Open(MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, 0, name)) << std::hex << GetLastError();
  ScopedHash hash;
  ASSERT_TRUE(CryptCreateHash(aes.get(), CALG_SHA_256, 0, 0, hash.out()));
  ASSERT_TRUE(CryptHashData(hash.get(), reinterpret_cast<const BYTE*>("abc"), 3, 0));
  Bytes signature(128);
  DWORD length = static_cast<DWORD>(signature.size());
  ASSERT_TRUE(CryptSignHashW(hash.get(), AT_SIGNATURE, nullptr, 0, signature.data(), &length))
      << std::hex << GetLastError();
  EXPECT_TRUE(CryptVerifySignatureW(hash.get(), signature.data(), length, pair.get(), nullptr, 0));

  // The maker's providers keep containers of their own.
  ScopedContext korvald;
  EXPECT_FALSE(korvald.Open(KORVALD_ENHANCED_PROV_W, PROV_RSA_FULL, 0, name));
  EXPECT_EQ(GetLastError(), NTE_BAD_KEYSET);
  HCRYPTPROV deleted = 0;
  EXPECT_TRUE(CryptAcquireContextW(&deleted, name, MS_ENHANCED_PROV_W, PROV_RSA_FULL, CRYPT_DELETEKEYSET));
}

}  // namespace
