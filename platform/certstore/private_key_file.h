// Private keys as PKCS #8 PEM text: written plain or encrypted under a passphrase (PBES2 with
// scrypt N=16384, r=8, p=1 and AES-256-CBC, what `openssl pkcs8 -topk8 -scrypt` writes), read
// in any PEM form OpenSSL knows.
#ifndef KVPLATFORM_CERTSTORE_PRIVATE_KEY_FILE_H_
#define KVPLATFORM_CERTSTORE_PRIVATE_KEY_FILE_H_

#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>

#include "crypto/secure_bytes.h"
#include "kvarchiv/platform/wintypes.h"

namespace kvplatform::certstore {

// The PEM text of the key; encrypted when the passphrase is given and not empty.
DWORD EncodePrivateKey(EVP_PKEY* key, const char* passphrase, size_t passphrase_length, crypto::SecureBytes* pem);

// Whether the PEM text holds an encrypted key, which needs a passphrase.
bool IsProtectedKey(const crypto::SecureBytes& pem);

// The RSA key of the PEM text (a reference for the caller in *key), opened with the passphrase
// when it is encrypted. NTE_INCORRECT_PASSWORD when the passphrase (or its absence) does not
// open it, NTE_BAD_ALGID for a key that is not RSA, CRYPT_E_NOT_FOUND when the text holds no key.
DWORD DecodePrivateKey(const crypto::SecureBytes& pem, const char* passphrase, size_t passphrase_length,
                       EVP_PKEY** key);

}  // namespace kvplatform::certstore

#endif  // KVPLATFORM_CERTSTORE_PRIVATE_KEY_FILE_H_
