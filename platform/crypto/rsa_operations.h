// RSA with PKCS #1 v1.5 over OpenSSL, on big-endian octet strings as the standards write them;
// the callers turn them into CryptoAPI's least-significant-first order.
#ifndef KVPLATFORM_CRYPTO_RSA_OPERATIONS_H_
#define KVPLATFORM_CRYPTO_RSA_OPERATIONS_H_

#include <cstdint>
#include <vector>

#include "crypto/evp_key.h"
#include "crypto/secure_bytes.h"
#include "kvarchiv/platform/wincrypt.h"

namespace kvplatform::crypto {

// A new key pair with the exponent 65537.
DWORD GenerateRsaKey(DWORD bits, PKey* key);

// Block type 2 encryption; out receives the modulus length. NTE_BAD_LEN when the data is too long.
DWORD RsaEncrypt(EVP_PKEY* key, const uint8_t* data, size_t length, std::vector<uint8_t>* out);
// Its inverse with the private key; NTE_BAD_DATA when the block does not open.
DWORD RsaDecrypt(EVP_PKEY* key, const uint8_t* data, size_t length, SecureBytes* out);

// Block type 1 signature of a DER DigestInfo; signature receives the modulus length.
DWORD RsaSign(EVP_PKEY* key, const std::vector<uint8_t>& digest_info, std::vector<uint8_t>* signature);
// NTE_BAD_SIGNATURE when the signature is not the one of this DigestInfo under the key.
DWORD RsaVerify(EVP_PKEY* key, const std::vector<uint8_t>& digest_info, const uint8_t* signature, size_t length);

// Reverses bytes from CryptoAPI order into standard order or back.
void ReverseBytes(uint8_t* data, size_t length);

}  // namespace kvplatform::crypto

#endif  // KVPLATFORM_CRYPTO_RSA_OPERATIONS_H_
