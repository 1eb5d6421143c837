// RSA key objects: parameters and whole-buffer encryption in CryptoAPI's byte order.
#include "crypto/rsa_key.h"

#include <openssl/rsa.h>

#include <cstring>
#include <vector>

#include "crypto/api_call.h"
#include "crypto/rsa_operations.h"

namespace kvplatform::crypto {

// Answers parameter queries for an RSA key and runs one complete PKCS #1 operation per Encrypt or
// Decrypt call, in the caller's buffer. The OpenSSL side works most significant byte first, so
// Encrypt reverses its result and Decrypt reverses a copy of its input. A given hash is fed the
// plain text in both directions: before encryption overwrites it, and after decryption has
// produced it.
DWORD RsaKey::GetParam(DWORD param, BYTE* data, DWORD* data_bytes) {
  switch (param) {
    case KP_ALGID:
      return CopyOutDword(algorithm_, data, data_bytes);
    case KP_KEYLEN:
    case KP_BLOCKLEN:
      return CopyOutDword(static_cast<DWORD>(EVP_PKEY_get_bits(key_.get())), data, data_bytes);
    default:
      return NTE_BAD_TYPE;
  }
}

DWORD RsaKey::Encrypt(Hash* hash, bool, BYTE* data, DWORD* length, DWORD buffer_length) {
  const DWORD modulus = modulus_bytes();
  // A 2048-bit key takes at most 256 - 11 = 245 bytes. Size queries with a null buffer are held to
  // this limit too.
  if (*length > modulus - RSA_PKCS1_PADDING_SIZE) return NTE_BAD_LEN;
  if (data == nullptr) {
    *length = modulus;
    return 0;
  }
  if (buffer_length < modulus) {
    *length = modulus;
    return ERROR_MORE_DATA;
  }
  if (hash != nullptr) {
    if (DWORD error = hash->Update(data, *length)) return error;
  }
  std::vector<uint8_t> cipher;
  if (DWORD error = RsaEncrypt(key_.get(), data, *length, &cipher)) return error;
  ReverseBytes(cipher.data(), cipher.size());
  std::memcpy(data, cipher.data(), modulus);
  *length = modulus;
  return 0;
}

DWORD RsaKey::Decrypt(Hash* hash, bool, BYTE* data, DWORD* length) {
  if (!has_private_) return NTE_BAD_KEY;
  const DWORD modulus = modulus_bytes();
  if (*length != modulus) return NTE_BAD_DATA;
  if (data == nullptr) return ERROR_INVALID_PARAMETER;
  std::vector<uint8_t> cipher(data, data + modulus);
  ReverseBytes(cipher.data(), cipher.size());
  SecureBytes plain;
  if (DWORD error = RsaDecrypt(key_.get(), cipher.data(), cipher.size(), &plain)) return error;
  std::memcpy(data, plain.data(), plain.size());
  *length = static_cast<DWORD>(plain.size());
  if (hash != nullptr) return hash->Update(data, plain.size());
  return 0;
}

}  // namespace kvplatform::crypto
