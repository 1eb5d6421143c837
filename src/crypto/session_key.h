// Generating a file's session key and its IV.
#ifndef KVARCHIV_CRYPTO_SESSION_KEY_H_
#define KVARCHIV_CRYPTO_SESSION_KEY_H_

#include "base/binary_data.h"
#include "base/win.h"

namespace kv {

// Generates an exportable session key of algId in context: the key bits go in the upper 16 bits
// of the flags (0 leaves the length to the provider), and a 40-bit RC2 key is made without salt.
// 0 with *key set, or the platform's error (message 68) with *key 0.
DWORD GenerateSessionKey(HCRYPTPROV context, ALG_ID algId, DWORD keyBits, HCRYPTKEY* key);

// Gives the key a random IV of one block from the key's context, kept in iv. 0, or the platform's
// error (message 72 block length, 71 random bytes, 70 setting the IV), or 8 without memory for
// the IV (message 55); on failure the key is destroyed and *key set to 0.
DWORD GenerateSessionIv(HCRYPTPROV context, HCRYPTKEY* key, BinaryData& iv);

}  // namespace kv

#endif  // KVARCHIV_CRYPTO_SESSION_KEY_H_
