// A session key: a block cipher key in CBC mode whose chaining runs across CryptEncrypt or
// CryptDecrypt calls until a final call, which pads or unpads (PKCS #5) and restarts at the IV.
#ifndef KVPLATFORM_CRYPTO_SESSION_KEY_OBJECT_H_
#define KVPLATFORM_CRYPTO_SESSION_KEY_OBJECT_H_

#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <mutex>

#include "crypto/algorithms.h"
#include "crypto/key_object.h"
#include "crypto/secure_bytes.h"

namespace kvplatform::crypto {

class SessionKey final : public KeyObject {
 public:
  static constexpr Kind kKind = Kind::kSession;

  // A key of the given bytes (a length the cipher takes), or with key null of fresh random ones.
  // NTE_BAD_ALGID when OpenSSL does not offer the cipher.
  static DWORD Make(std::shared_ptr<ProviderContext> context, const CipherAlgorithm& cipher, const uint8_t* key,
                    size_t key_bytes, bool exportable, std::shared_ptr<SessionKey>* made);

  SessionKey(std::shared_ptr<ProviderContext> context, const CipherAlgorithm& cipher, bool exportable)
      : KeyObject(std::move(context)), cipher_(cipher), exportable_(exportable) {}
  ~SessionKey() override;

  Kind kind() const override { return kKind; }
  const CipherAlgorithm& cipher() const { return cipher_; }
  bool exportable() const { return exportable_; }
  // A copy of the raw key, for wrapping it into a SIMPLEBLOB.
  SecureBytes KeyBytes();

  DWORD GetParam(DWORD param, BYTE* data, DWORD* data_bytes) override;
  DWORD SetParam(DWORD param, const BYTE* data) override;
  DWORD Encrypt(Hash* hash, bool final, BYTE* data, DWORD* length, DWORD buffer_length) override;
  DWORD Decrypt(Hash* hash, bool final, BYTE* data, DWORD* length) override;

 private:
  enum class Direction { kNone, kEncrypt, kDecrypt };

  // Sets the cipher context up for a direction: at the IV when no chain runs, else going on from
  // the chain's last block.
  DWORD Begin(Direction direction);
  DWORD UsePadding(bool padding);
  // The next call starts a new chain at the IV.
  void Restart() { direction_ = Direction::kNone; }
  DWORD ApplyEffectiveLength();

  const CipherAlgorithm& cipher_;
  const bool exportable_;
  std::mutex mutex_;
  SecureBytes key_;
  uint8_t iv_[16] = {};                // all zero until KP_IV sets it, as CryptoAPI starts
  DWORD effective_bits_ = 0;           // RC2 only
  EVP_CIPHER_CTX* context_ = nullptr;  // one per key: no allocation per call
  Direction direction_ = Direction::kNone;
  bool padding_ = false;
};

}  // namespace kvplatform::crypto

#endif  // KVPLATFORM_CRYPTO_SESSION_KEY_OBJECT_H_
