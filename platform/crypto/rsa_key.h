// An RSA key object: a public key, or a handle to one of a context's key pairs.
#ifndef KVPLATFORM_CRYPTO_RSA_KEY_H_
#define KVPLATFORM_CRYPTO_RSA_KEY_H_

#include "crypto/evp_key.h"
#include "crypto/key_object.h"

namespace kvplatform::crypto {

class RsaKey final : public KeyObject {
 public:
  static constexpr Kind kKind = Kind::kRsa;

  // algorithm is CALG_RSA_KEYX or CALG_RSA_SIGN.
  RsaKey(std::shared_ptr<ProviderContext> context, PKey key, ALG_ID algorithm, bool has_private)
      : KeyObject(std::move(context)), key_(std::move(key)), algorithm_(algorithm), has_private_(has_private) {}

  Kind kind() const override { return kKind; }
  EVP_PKEY* pkey() const { return key_.get(); }
  ALG_ID algorithm() const { return algorithm_; }
  bool has_private() const { return has_private_; }
  DWORD modulus_bytes() const { return static_cast<DWORD>(EVP_PKEY_get_size(key_.get())); }

  // KP_ALGID, KP_KEYLEN and KP_BLOCKLEN (the modulus length in bits); nothing can be set.
  DWORD GetParam(DWORD param, BYTE* data, DWORD* data_bytes) override;
  DWORD SetParam(DWORD, const BYTE*) override { return NTE_BAD_TYPE; }
  // PKCS #1 v1.5 of the whole buffer, least significant byte first; decryption needs the private key.
  DWORD Encrypt(Hash* hash, bool final, BYTE* data, DWORD* length, DWORD buffer_length) override;
  DWORD Decrypt(Hash* hash, bool final, BYTE* data, DWORD* length) override;

 private:
  const PKey key_;
  const ALG_ID algorithm_;
  const bool has_private_;
};

}  // namespace kvplatform::crypto

#endif  // KVPLATFORM_CRYPTO_RSA_KEY_H_
