// RSA key generation, encryption and signatures in the stand-in's library context.
#include "crypto/rsa_operations.h"

#include <openssl/rsa.h>

#include <algorithm>
#include <memory>

#include "crypto/library_context.h"

namespace kvplatform::crypto {
namespace {

using KeyContext = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;

// The result may be null; each caller tests it together with its init call.
KeyContext ContextFor(EVP_PKEY* key) {
  return KeyContext(EVP_PKEY_CTX_new_from_pkey(LibraryContext(), key, nullptr), EVP_PKEY_CTX_free);
}

}  // namespace

// The exponent is not set, so OpenSSL's default of 65537 applies. *key changes only on success.
DWORD GenerateRsaKey(DWORD bits, PKey* key) {
  KeyContext context(EVP_PKEY_CTX_new_from_name(LibraryContext(), "RSA", nullptr), EVP_PKEY_CTX_free);
  EVP_PKEY* made = nullptr;
  if (context == nullptr || EVP_PKEY_keygen_init(context.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_keygen_bits(context.get(), static_cast<int>(bits)) != 1 ||
      EVP_PKEY_generate(context.get(), &made) != 1) {
    return NTE_FAIL;
  }
  *key = AdoptKey(made);
  return 0;
}

DWORD RsaEncrypt(EVP_PKEY* key, const uint8_t* data, size_t length, std::vector<uint8_t>* out) {
  const size_t modulus = static_cast<size_t>(EVP_PKEY_get_size(key));
  // Adding the padding's 11 bytes, rather than subtracting them from the modulus, avoids unsigned
  // wrap-around for a tiny key. With a 256-byte modulus, 245 bytes pass and 246 do not.
  if (length + RSA_PKCS1_PADDING_SIZE > modulus) return NTE_BAD_LEN;
  KeyContext context = ContextFor(key);
  out->assign(modulus, 0);
  // Goes in as the room in the buffer and comes back as the number of bytes produced, which must
  // be the whole modulus.
  size_t written = modulus;
  if (context == nullptr || EVP_PKEY_encrypt_init(context.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) != 1 ||
      EVP_PKEY_encrypt(context.get(), out->data(), &written, data, length) != 1 || written != modulus) {
    return NTE_FAIL;
  }
  return 0;
}

DWORD RsaDecrypt(EVP_PKEY* key, const uint8_t* data, size_t length, SecureBytes* out) {
  const size_t modulus = static_cast<size_t>(EVP_PKEY_get_size(key));
  if (length != modulus) return NTE_BAD_DATA;
  KeyContext context = ContextFor(key);
  // The length of the plain text is known only once the padding is off, so the buffer starts at
  // the modulus length. Truncate later cuts it to size and wipes the rest.
  SecureBytes plain(modulus);
  size_t written = modulus;
  if (context == nullptr || EVP_PKEY_decrypt_init(context.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) != 1) {
    return NTE_FAIL;
  }
  // A failure here is put down to the block, unlike the setup failures above, which return
  // NTE_FAIL.
  if (EVP_PKEY_decrypt(context.get(), plain.data(), &written, data, length) != 1) return NTE_BAD_DATA;
  plain.Truncate(written);
  *out = std::move(plain);
  return 0;
}

DWORD RsaSign(EVP_PKEY* key, const std::vector<uint8_t>& digest_info, std::vector<uint8_t>* signature) {
  const size_t modulus = static_cast<size_t>(EVP_PKEY_get_size(key));
  KeyContext context = ContextFor(key);
  // Sized in advance because OpenSSL writes straight into it; on failure its content is not a
  // signature.
  signature->assign(modulus, 0);
  size_t written = modulus;
  // Without a digest set, OpenSSL pads and signs the given DigestInfo as it stands.
  if (context == nullptr || EVP_PKEY_sign_init(context.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) != 1 ||
      EVP_PKEY_sign(context.get(), signature->data(), &written, digest_info.data(), digest_info.size()) != 1 ||
      written != modulus) {
    return NTE_FAIL;
  }
  return 0;
}

DWORD RsaVerify(EVP_PKEY* key, const std::vector<uint8_t>& digest_info, const uint8_t* signature, size_t length) {
  // A wrong length counts as a signature that does not match, not as a failed call.
  if (length != static_cast<size_t>(EVP_PKEY_get_size(key))) return NTE_BAD_SIGNATURE;
  KeyContext context = ContextFor(key);
  if (context == nullptr || EVP_PKEY_verify_init(context.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) != 1) {
    return NTE_FAIL;
  }
  // OpenSSL returns 1 for a match, 0 for a mismatch and a negative value for errors, so only 1 may
  // count as success.
  return EVP_PKEY_verify(context.get(), signature, length, digest_info.data(), digest_info.size()) == 1
             ? 0
             : NTE_BAD_SIGNATURE;
}

// Works in place and is its own inverse, so one function serves both directions.
void ReverseBytes(uint8_t* data, size_t length) { std::reverse(data, data + length); }

}  // namespace kvplatform::crypto
