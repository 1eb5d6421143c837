// The provider table. The Microsoft providers offer what their namesakes do (the base provider
// only short keys); block ciphers of their own (CAST5) only the maker's providers.
#include "crypto/providers.h"

#include <array>

#include "crypto/test_controls.h"

namespace kvplatform::crypto {
namespace {

constexpr AlgorithmOffer kEnhancedOffers[] = {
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
    {CALG_RSA_KEYX, 2048, kMaxRsaBits},
    {CALG_RSA_SIGN, 2048, kMaxRsaBits},
};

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

constexpr std::array<Provider, 4> kProviders{{
    {0, MS_ENHANCED_PROV_W, MS_ENHANCED_PROV_A, PROV_RSA_FULL, kEnhancedOffers, false},
    {1, MS_DEF_PROV_W, MS_DEF_PROV_A, PROV_RSA_FULL, kBaseOffers, false},
    {2, KORVALD_ENHANCED_PROV_W, KORVALD_ENHANCED_PROV_A, PROV_RSA_FULL, kKorvaldEnhancedOffers, false},
    {3, KORVALD_SYMMETRIC_PROV_W, KORVALD_SYMMETRIC_PROV_A, PROV_KORVALD_SYMMETRIC, kKorvaldSymmetricOffers, true},
}};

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

const Provider* DefaultProvider(DWORD type) {
  if (type == PROV_RSA_FULL) return &kProviders[0];
  return nullptr;
}

const AlgorithmOffer* FindOffer(const Provider& provider, ALG_ID id) {
  for (const AlgorithmOffer& offer : provider.offers) {
    if (offer.id == id) return IsAlgorithmWithdrawn(provider.index, id) ? nullptr : &offer;
  }
  return nullptr;
}

bool HasRsa(const Provider& provider) {
  for (const AlgorithmOffer& offer : provider.offers) {
    if (offer.id == CALG_RSA_KEYX) return true;
  }
  return false;
}

}  // namespace kvplatform::crypto
