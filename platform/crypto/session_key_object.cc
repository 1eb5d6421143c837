// Session keys over OpenSSL's CBC ciphers, in place in the caller's buffer.
#include "crypto/session_key_object.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "crypto/api_call.h"
#include "crypto/library_context.h"

namespace kvplatform::crypto {
namespace {

// Encrypts and decrypts with one symmetric key in CBC mode, in place, carrying the chain from call
// to call until a final one. Make builds the OpenSSL context without a key; Begin loads key and IV
// when a direction is first used or changes, and UsePadding switches padding on for the final
// piece. The context, direction_, padding_ and iv_ belong together and are guarded by mutex_.
// Begin, UsePadding and ApplyEffectiveLength take no lock themselves, so their callers must hold
// it.
constexpr DWORD kMaxEffectiveBits = 1024;  // what RC2's key schedule takes

}  // namespace

DWORD SessionKey::Make(std::shared_ptr<ProviderContext> context, const CipherAlgorithm& cipher, const uint8_t* key,
                       size_t key_bytes, bool exportable, std::shared_ptr<SessionKey>* made) {
  const EVP_CIPHER* evp = FetchCipher(cipher.openssl_name);
  if (evp == nullptr) return NTE_BAD_ALGID;
  auto fresh = std::make_shared<SessionKey>(std::move(context), cipher, exportable);
  // The new object owns the context from here on, so the early returns below free it through the
  // destructor.
  fresh->context_ = EVP_CIPHER_CTX_new();
  if (fresh->context_ == nullptr) return NTE_NO_MEMORY;
  // Only the cipher is set here, because a key length can be chosen only before the key is loaded.
  // Begin sets the real direction later.
  if (EVP_CipherInit_ex2(fresh->context_, evp, nullptr, nullptr, 1, nullptr) != 1) return NTE_FAIL;
  // For a cipher with a single key length, key_bytes must already be that length, as it is not
  // compared here and OpenSSL reads a full key from key_.
  if (cipher.min_key_bytes != cipher.max_key_bytes &&
      EVP_CIPHER_CTX_set_key_length(fresh->context_, static_cast<int>(key_bytes)) != 1) {
    return NTE_BAD_DATA;
  }
  fresh->key_ = SecureBytes(key_bytes);
  // A null key asks for a new random one.
  if (key != nullptr) {
    fresh->key_.Assign(key, key_bytes);
  } else if (cipher.des_parity) {
    // OpenSSL makes DES keys with their parity bits set.
    if (EVP_CIPHER_CTX_rand_key(fresh->context_, fresh->key_.data()) != 1) return NTE_FAIL;
  } else if (RAND_priv_bytes_ex(LibraryContext(), fresh->key_.data(), key_bytes, 0) != 1) {
    return NTE_FAIL;
  }
  if (cipher.effective_length) {
    // The effective length starts as the key length: a key is as strong as the caller asked.
    fresh->effective_bits_ = static_cast<DWORD>(key_bytes * 8);
    if (DWORD error = fresh->ApplyEffectiveLength()) return error;
  }
  *made = std::move(fresh);
  return 0;
}

SessionKey::~SessionKey() { EVP_CIPHER_CTX_free(context_); }

// Returns a copy made under the lock, which the caller owns and which wipes itself.
SecureBytes SessionKey::KeyBytes() {
  std::lock_guard<std::mutex> lock(mutex_);
  return key_;
}

DWORD SessionKey::ApplyEffectiveLength() {
  // OpenSSL reads this parameter through a pointer to size_t, so the DWORD member is copied into a
  // local of that type.
  size_t bits = effective_bits_;
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_size_t(OSSL_CIPHER_PARAM_RC2_KEYBITS, &bits),
                               OSSL_PARAM_construct_end()};
  if (EVP_CIPHER_CTX_set_params(context_, params) != 1) return NTE_BAD_DATA;
  Restart();  // the key schedule depends on it
  return 0;
}

DWORD SessionKey::Begin(Direction direction) {
  if (direction_ == direction) return 0;
  uint8_t feedback[sizeof iv_];
  const uint8_t* iv = iv_;
  if (direction_ != Direction::kNone) {
    // When the direction changes in mid-message, the running feedback block becomes the new IV, so
    // the chain goes on instead of starting again at iv_.
    if (EVP_CIPHER_CTX_get_updated_iv(context_, feedback, cipher_.block_bytes) != 1) return NTE_FAIL;
    iv = feedback;
  }
  if (EVP_CipherInit_ex2(context_, nullptr, key_.data(), iv, direction == Direction::kEncrypt, nullptr) != 1 ||
      EVP_CIPHER_CTX_set_padding(context_, 0) != 1) {
    return NTE_FAIL;
  }
  // padding_ must mirror the context, since UsePadding skips the OpenSSL call when the two seem to
  // agree.
  padding_ = false;
  direction_ = direction;
  return 0;
}

DWORD SessionKey::UsePadding(bool padding) {
  if (padding_ == padding) return 0;
  if (EVP_CIPHER_CTX_set_padding(context_, padding ? 1 : 0) != 1) return NTE_FAIL;
  padding_ = padding;
  return 0;
}

DWORD SessionKey::Encrypt(Hash* hash, bool final, BYTE* data, DWORD* length, DWORD buffer_length) {
  const DWORD block = cipher_.block_bytes;
  const DWORD plain = *length;
  // Earlier pieces must be whole blocks, so that OpenSSL holds nothing back and the output is as
  // long as the input.
  if (!final && plain % block != 0) return NTE_BAD_DATA;
  // Padding always adds 1 to block bytes: with 8-byte blocks, 13 bytes become 16, 16 become 24 and
  // 0 become 8.
  const DWORD needed = final ? (plain / block + 1) * block : plain;
  if (data == nullptr) {
    *length = needed;
    return 0;
  }
  if (buffer_length < needed) {
    *length = needed;
    return ERROR_MORE_DATA;
  }

  std::lock_guard<std::mutex> lock(mutex_);
  // The hash needs the plain text before it is overwritten. Size queries and short buffers have
  // returned by now, so a repeated call does not hash the data twice.
  if (hash != nullptr) {
    if (DWORD error = hash->Update(data, plain)) return error;
  }
  if (DWORD error = Begin(Direction::kEncrypt)) return error;
  if (DWORD error = UsePadding(final)) return error;
  int written = 0;
  int tail = 0;
  const bool ok = EVP_CipherUpdate(context_, data, &written, data, static_cast<int>(plain)) == 1 &&
                  (!final || EVP_CipherFinal_ex(context_, data + written, &tail) == 1);
  if (final) Restart();
  if (!ok) return NTE_FAIL;
  *length = static_cast<DWORD>(written + tail);
  return 0;
}

DWORD SessionKey::Decrypt(Hash* hash, bool final, BYTE* data, DWORD* length) {
  const DWORD block = cipher_.block_bytes;
  const DWORD cipher_bytes = *length;
  if (cipher_bytes % block != 0) return NTE_BAD_DATA;
  if (cipher_bytes != 0 && data == nullptr) return ERROR_INVALID_PARAMETER;

  std::lock_guard<std::mutex> lock(mutex_);
  if (final && cipher_bytes == 0) {
    // A final call must carry the padded last block.
    Restart();
    return NTE_BAD_DATA;
  }
  if (DWORD error = Begin(Direction::kDecrypt)) return error;
  // With padding on, OpenSSL keeps the last block back until EVP_CipherFinal_ex, so switching it
  // on earlier would leave a middle piece one block short.
  if (DWORD error = UsePadding(final)) return error;
  int written = 0;
  int tail = 0;
  if (EVP_CipherUpdate(context_, data, &written, data, static_cast<int>(cipher_bytes)) != 1) {
    Restart();
    return NTE_FAIL;
  }
  if (final) {
    // For two 8-byte blocks, written is 8 and tail is 0 to 7, depending on the padding removed.
    const bool padded = EVP_CipherFinal_ex(context_, data + written, &tail) == 1;
    Restart();
    if (!padded) return NTE_BAD_DATA;
  }
  *length = static_cast<DWORD>(written + tail);
  if (hash != nullptr) return hash->Update(data, *length);
  return 0;
}

DWORD SessionKey::GetParam(DWORD param, BYTE* data, DWORD* data_bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  switch (param) {
    case KP_ALGID:
      return CopyOutDword(cipher_.id, data, data_bytes);
    case KP_KEYLEN:
      return CopyOutDword(static_cast<DWORD>(key_.size() * 8), data, data_bytes);
    case KP_BLOCKLEN:
      return CopyOutDword(cipher_.block_bytes * 8, data, data_bytes);
    case KP_IV:
      // Gives the IV a message starts from, not the feedback of one in progress.
      return CopyOut(iv_, cipher_.block_bytes, data, data_bytes);
    case KP_MODE:
      return CopyOutDword(CRYPT_MODE_CBC, data, data_bytes);
    case KP_PADDING:
      return CopyOutDword(PKCS5_PADDING, data, data_bytes);
    case KP_EFFECTIVE_KEYLEN:
      if (!cipher_.effective_length) return NTE_BAD_TYPE;
      return CopyOutDword(effective_bits_, data, data_bytes);
    default:
      return NTE_BAD_TYPE;
  }
}

DWORD SessionKey::SetParam(DWORD param, const BYTE* data) {
  std::lock_guard<std::mutex> lock(mutex_);
  DWORD value = 0;
  // KP_IV points at a whole block; any other parameter, even an unknown one, is read as a DWORD
  // first, so data must hold four bytes.
  if (param != KP_IV) std::memcpy(&value, data, sizeof value);
  switch (param) {
    case KP_IV:
      std::memcpy(iv_, data, cipher_.block_bytes);
      Restart();
      return 0;
    case KP_MODE:
      // The mode is fixed, so setting it only confirms CBC and changes nothing.
      return value == CRYPT_MODE_CBC ? 0 : NTE_BAD_DATA;
    case KP_PADDING:
      return value == PKCS5_PADDING ? 0 : NTE_BAD_DATA;
    case KP_EFFECTIVE_KEYLEN: {
      if (!cipher_.effective_length) return NTE_BAD_TYPE;
      if (value == 0 || value > kMaxEffectiveBits) return NTE_BAD_DATA;
      const DWORD previous = effective_bits_;
      effective_bits_ = value;
      const DWORD error = ApplyEffectiveLength();
      // Puts the old value back after a failure, so GetParam does not report a length that was
      // refused.
      if (error != 0) effective_bits_ = previous;
      return error;
    }
    default:
      return NTE_BAD_TYPE;
  }
}

}  // namespace kvplatform::crypto
