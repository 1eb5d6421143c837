// The five providers of the stand-in, by name and type, with what each offers.
#ifndef KVPLATFORM_CRYPTO_PROVIDERS_H_
#define KVPLATFORM_CRYPTO_PROVIDERS_H_

#include <span>
#include <string>
#include <string_view>

#include "crypto/key_container.h"

#include "kvarchiv/platform/wincrypt.h"

namespace kvplatform::crypto {

// One algorithm of a provider. Key lengths in bits; 0 means the cipher's own single length.
struct AlgorithmOffer {
  ALG_ID id;
  DWORD default_key_bits;
  DWORD max_key_bits;
};

struct Provider {
  int index;  // position in the table
  const wchar_t* name;
  const char* narrow_name;
  DWORD type;
  std::span<const AlgorithmOffer> offers;
  bool clear_simple_blobs;    // exports and imports SIMPLEBLOBs without an exchange key
  bool plain_text_key_blobs;  // imports raw session keys as PLAINTEXTKEYBLOBs (the Microsoft ones)
};

constexpr int kProviderCount = 5;

// RSA moduli every RSA provider generates and imports.
constexpr DWORD kMinRsaBits = 384;
constexpr DWORD kMaxRsaBits = 16384;

std::span<const Provider> AllProviders();

// The provider of a name, compared without regard to case as the registry does; null when none
// has it. Withdrawn providers are found too.
const Provider* FindProvider(std::wstring_view name);

// The provider registered as the default of a type; null when the type has none. The machine
// default and the user default are the same provider.
const Provider* DefaultProvider(DWORD type);

// What a provider offers of an algorithm, honouring the test controls; null when it does not offer it.
const AlgorithmOffer* FindOffer(const Provider& provider, ALG_ID id);

// The PP_ENUMALGS entry of an offer: its default key length in bits (without DES parity bits; a
// digest's size for hashes) and its name.
PROV_ENUMALGS ListedOffer(const AlgorithmOffer& offer);

// The container a provider's contexts open under a container name: the AES provider shares the
// Enhanced provider's containers, as Windows' Microsoft providers share theirs, so a key made
// there also signs with SHA-256; every other provider keeps its own.
ContainerName ContainerOf(const Provider& provider, const std::wstring& container);

// Whether a provider does RSA at all (whatever the test controls have withdrawn).
bool HasRsa(const Provider& provider);

}  // namespace kvplatform::crypto

#endif  // KVPLATFORM_CRYPTO_PROVIDERS_H_
