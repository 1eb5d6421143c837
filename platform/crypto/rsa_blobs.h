// PUBLICKEYBLOB and PRIVATEKEYBLOB: an RSA key's numbers, least significant byte first.
#ifndef KVPLATFORM_CRYPTO_RSA_BLOBS_H_
#define KVPLATFORM_CRYPTO_RSA_BLOBS_H_

#include <cstdint>
#include <vector>

#include "crypto/evp_key.h"
#include "kvarchiv/platform/wincrypt.h"

namespace kvplatform::crypto {

// The PUBLICKEYBLOB of a key, header included; NTE_BAD_KEY when its exponent needs more than 32 bits.
DWORD WritePublicKeyBlob(EVP_PKEY* key, ALG_ID algorithm, std::vector<uint8_t>* blob);

// The key of a whole PUBLICKEYBLOB or PRIVATEKEYBLOB whose header has been checked; NTE_BAD_DATA
// when the rest does not hold an RSA key of a size the providers take.
DWORD ReadRsaKeyBlob(const uint8_t* blob, size_t length, bool with_private, PKey* key);

}  // namespace kvplatform::crypto

#endif  // KVPLATFORM_CRYPTO_RSA_BLOBS_H_
