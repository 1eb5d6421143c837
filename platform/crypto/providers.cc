// The provider table. The Microsoft providers offer what their namesakes do: the base provider
// only short keys, the two PROV_RSA_FULL ones neither AES nor SHA-2 (Windows refuses those there
// with NTE_BAD_ALGID), the AES provider both; block ciphers of their own (CAST5) only the maker's.
#include "crypto/providers.h"

#include <array>
#include <cstring>

#include "crypto/algorithms.h"

#include "crypto/test_controls.h"

namespace kvplatform::crypto {
namespace {

// Answers which algorithms a provider offers and which name, type and container it works under,
// all from constant tables. Each row of kProviders views one of the offer arrays through a span,
// so a lookup goes from a name or type to a Provider and from there by ALG_ID to an
// AlgorithmOffer. ListedOffer then joins such an offer with the cipher and hash tables to make an
// enumeration entry. The pointers and spans handed out refer to static storage, so callers may
// keep them but do not own them.
constexpr AlgorithmOffer kEnhancedOffers[] = {
    {CALG_DES, 0, 0},
    {CALG_3DES, 0, 0},
    {CALG_RC2, 128, 128},
    {CALG_MD2, 0, 0},
    {CALG_MD4, 0, 0},
    {CALG_MD5, 0, 0},
    {CALG_SHA1, 0, 0},
    {CALG_RSA_KEYX, 2048, kMaxRsaBits},
    {CALG_RSA_SIGN, 2048, kMaxRsaBits},
};

constexpr AlgorithmOffer kAesOffers[] = {
    {CALG_DES, 0, 0},
    {CALG_3DES, 0, 0},
    {CALG_RC2, 128, 128},
    {CALG_AES_128, 0, 0},
    {CALG_AES_192, 0, 0},
    {CALG_AES_256, 0, 0},
    {CALG_MD2, 0, 0},
    {CALG_MD4, 0, 0},
    {CALG_MD5, 0, 0},
    {CALG_SHA1, 0, 0},
    {CALG_SHA_256, 0, 0},
    {CALG_SHA_384, 0, 0},
    {CALG_SHA_512, 0, 0},
    {CALG_RSA_KEYX, 2048, kMaxRsaBits},
    {CALG_RSA_SIGN, 2048, kMaxRsaBits},
};

// RC2 is listed at 40 bits here with a maximum of 56, and there is no CALG_3DES row, so FindOffer
// returns null for it.
constexpr AlgorithmOffer kBaseOffers[] = {
    {CALG_DES, 0, 0},
    {CALG_RC2, 40, 56},
    {CALG_MD2, 0, 0},
    {CALG_MD4, 0, 0},
    {CALG_MD5, 0, 0},
    {CALG_SHA1, 0, 0},
    {CALG_RSA_KEYX, 2048, kMaxRsaBits},
    {CALG_RSA_SIGN, 2048, kMaxRsaBits},
};

constexpr AlgorithmOffer kKorvaldEnhancedOffers[] = {
    {CALG_DES, 0, 0},
    {CALG_3DES, 0, 0},
    {CALG_RC2, 128, 128},
    {CALG_CAST5, 128, 128},
    {CALG_AES_128, 0, 0},
    {CALG_AES_192, 0, 0},
    {CALG_AES_256, 0, 0},
    {CALG_MD2, 0, 0},
    {CALG_MD4, 0, 0},
    {CALG_MD5, 0, 0},
    {CALG_SHA1, 0, 0},
    {CALG_SHA_256, 0, 0},
    {CALG_RSA_KEYX, 2048, kMaxRsaBits},
    {CALG_RSA_SIGN, 2048, kMaxRsaBits},
};

// No RSA: session keys travel through it only in the clear.
constexpr AlgorithmOffer kKorvaldSymmetricOffers[] = {
    {CALG_DES, 0, 0},     {CALG_3DES, 0, 0},    {CALG_RC2, 128, 128}, {CALG_CAST5, 128, 128},
    {CALG_AES_128, 0, 0}, {CALG_AES_192, 0, 0}, {CALG_AES_256, 0, 0}, {CALG_MD2, 0, 0},
    {CALG_MD4, 0, 0},     {CALG_MD5, 0, 0},     {CALG_SHA1, 0, 0},    {CALG_SHA_256, 0, 0},
};

// The order of the rows matters: index must equal the position, DefaultProvider picks rows 0 and 4
// by number, and ContainerOf uses row 0. A new row belongs at the end, together with a higher
// kProviderCount.
constexpr std::array<Provider, kProviderCount> kProviders{{
    {0, MS_ENHANCED_PROV_W, MS_ENHANCED_PROV_A, PROV_RSA_FULL, kEnhancedOffers, false, true},
    {1, MS_DEF_PROV_W, MS_DEF_PROV_A, PROV_RSA_FULL, kBaseOffers, false, true},
    {2, KORVALD_ENHANCED_PROV_W, KORVALD_ENHANCED_PROV_A, PROV_RSA_FULL, kKorvaldEnhancedOffers, false, false},
    {3, KORVALD_SYMMETRIC_PROV_W, KORVALD_SYMMETRIC_PROV_A, PROV_KORVALD_SYMMETRIC, kKorvaldSymmetricOffers, true,
     false},
    {4, MS_ENH_RSA_AES_PROV_W, MS_ENH_RSA_AES_PROV_A, PROV_RSA_AES, kAesOffers, false, true},
}};

// Folds A to Z only, whatever the locale; other characters must match exactly.
wchar_t AsciiLower(wchar_t c) { return c >= L'A' && c <= L'Z' ? c - L'A' + L'a' : c; }

bool SameNameIgnoringCase(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

}  // namespace

std::span<const Provider> AllProviders() { return kProviders; }

const Provider* FindProvider(std::wstring_view name) {
  for (const Provider& provider : kProviders) {
    if (SameNameIgnoringCase(name, provider.name)) return &provider;
  }
  return nullptr;
}

// Three rows have the type PROV_RSA_FULL and row 0 stands for them. PROV_KORVALD_SYMMETRIC gets
// null although row 3 has that type, so that provider has to be asked for by name.
const Provider* DefaultProvider(DWORD type) {
  if (type == PROV_RSA_FULL) return &kProviders[0];
  if (type == PROV_RSA_AES) return &kProviders[4];
  return nullptr;
}

const AlgorithmOffer* FindOffer(const Provider& provider, ALG_ID id) {
  for (const AlgorithmOffer& offer : provider.offers) {
    // The search can stop at a withdrawn algorithm, because no offer array holds an ID twice.
    if (offer.id == id) return IsAlgorithmWithdrawn(provider.index, id) ? nullptr : &offer;
  }
  return nullptr;
}

PROV_ENUMALGS ListedOffer(const AlgorithmOffer& offer) {
  PROV_ENUMALGS entry{};
  entry.aiAlgid = offer.id;
  const char* name = "";
  if (const CipherAlgorithm* cipher = FindCipherAlgorithm(offer.id)) {
    const DWORD bytes = cipher->max_key_bytes;
    // An explicit default wins, such as 128 for RC2. Otherwise the longest key counts: 24 bytes
    // with DES parity give 24 * 7 = 168 bits, 32 bytes without it give 256.
    entry.dwBitLen = offer.default_key_bits != 0 ? offer.default_key_bits : bytes * (cipher->des_parity ? 7 : 8);
    name = cipher->listed_name;
  } else if (const HashAlgorithm* hash = FindHashAlgorithm(offer.id)) {
    entry.dwBitLen = hash->size * 8;
    name = hash->listed_name;
  } else {
    entry.dwBitLen = offer.default_key_bits;
    // Whatever is neither cipher nor hash lands here, so an offer of some further kind would be
    // listed as RSA_SIGN.
    name = offer.id == CALG_RSA_KEYX ? "RSA_KEYX" : "RSA_SIGN";
  }
  const size_t length = std::strlen(name);  // every name is shorter than szName
  std::memcpy(entry.szName, name, length + 1);
  // The length counts the terminating zero: RSA_KEYX gives 9.
  entry.dwNameLen = static_cast<DWORD>(length + 1);
  return entry;
}

ContainerName ContainerOf(const Provider& provider, const std::wstring& container) {
  const Provider& home = provider.type == PROV_RSA_AES ? kProviders[0] : provider;
  return {home.name, home.type, container};
}

// Testing one ID is enough, since each offer array holds both RSA algorithms or neither.
bool HasRsa(const Provider& provider) {
  for (const AlgorithmOffer& offer : provider.offers) {
    if (offer.id == CALG_RSA_KEYX) return true;
  }
  return false;
}

}  // namespace kvplatform::crypto
