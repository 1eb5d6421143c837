// A key object (HCRYPTKEY): a session key or an RSA key, made in a provider context.
#ifndef KVPLATFORM_CRYPTO_KEY_OBJECT_H_
#define KVPLATFORM_CRYPTO_KEY_OBJECT_H_

#include <memory>

#include "crypto/hash.h"
#include "crypto/provider_context.h"

namespace kvplatform::crypto {

class KeyObject {
 public:
  enum class Kind { kSession, kRsa };

  explicit KeyObject(std::shared_ptr<ProviderContext> context) : context_(std::move(context)) {}
  virtual ~KeyObject() = default;
  KeyObject(const KeyObject&) = delete;
  KeyObject& operator=(const KeyObject&) = delete;

  virtual Kind kind() const = 0;
  // The context the key was made in; it stays alive as long as the key.
  ProviderContext& context() const { return *context_; }

  // CryptGetKeyParam and CryptSetKeyParam for the key's kind (flags already checked).
  virtual DWORD GetParam(DWORD param, BYTE* data, DWORD* data_bytes) = 0;
  virtual DWORD SetParam(DWORD param, const BYTE* data) = 0;
  // CryptEncrypt and CryptDecrypt (flags already checked); hash may be null.
  virtual DWORD Encrypt(Hash* hash, bool final, BYTE* data, DWORD* length, DWORD buffer_length) = 0;
  virtual DWORD Decrypt(Hash* hash, bool final, BYTE* data, DWORD* length) = 0;

 private:
  std::shared_ptr<ProviderContext> context_;
};

// Handles of keys; Find gives null for a handle that is not live.
HCRYPTKEY AddKey(std::shared_ptr<KeyObject> key);
std::shared_ptr<KeyObject> FindKey(HCRYPTKEY handle);
std::shared_ptr<KeyObject> TakeKey(HCRYPTKEY handle);

// FindKey for one kind of key; null for a key of another kind.
template <typename T>
std::shared_ptr<T> FindKeyOf(HCRYPTKEY handle) {
  std::shared_ptr<KeyObject> key = FindKey(handle);
  if (key == nullptr || key->kind() != T::kKind) return nullptr;
  return std::static_pointer_cast<T>(key);
}

}  // namespace kvplatform::crypto

#endif  // KVPLATFORM_CRYPTO_KEY_OBJECT_H_
