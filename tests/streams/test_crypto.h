// CryptoAPI objects for the stream tests: a SHA-1 hash, a session key with known bytes that
// OpenSSL can use too, and one that the provider generates.
#ifndef KVARCHIV_TESTS_STREAMS_TEST_CRYPTO_H_
#define KVARCHIV_TESTS_STREAMS_TEST_CRYPTO_H_

#include <openssl/evp.h>
#include <openssl/sha.h>

#include "../support/aes_provider.h"
#include "base/win.h"
#include "stream_test_support.h"

namespace kv::test {

// OpenSSL's SHA-1 of data.
inline std::string OpenSslSha1(const std::string& data) {
  std::string digest(SHA_DIGEST_LENGTH, '\0');
  SHA1(reinterpret_cast<const unsigned char*>(data.data()), data.size(),
       reinterpret_cast<unsigned char*>(digest.data()));
  return digest;
}

// A SHA-1 hash of the default provider.
class Sha1Hash {
 public:
  Sha1Hash() {
    EXPECT_TRUE(CryptAcquireContextW(&context_, nullptr, MS_ENHANCED_PROV_W, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));
    EXPECT_TRUE(CryptCreateHash(context_, CALG_SHA1, 0, 0, &hash_));
  }
  ~Sha1Hash() {
    CryptDestroyHash(hash_);
    CryptReleaseContext(context_, 0);
  }
  Sha1Hash(const Sha1Hash&) = delete;
  Sha1Hash& operator=(const Sha1Hash&) = delete;
  HCRYPTHASH handle() const { return hash_; }
  // The digest; the hash takes no more data afterwards.
  std::string Value() const {
    std::string value(20, '\0');
    DWORD size = 20;
    EXPECT_TRUE(CryptGetHashParam(hash_, HP_HASHVAL, Bytes(value), &size, 0));
    return value;
  }

 private:
  HCRYPTPROV context_ = 0;
  HCRYPTHASH hash_ = 0;
};

// An AES-128 session key with known bytes and IV, imported in the clear into the maker's
// symmetric provider, so that OpenSSL can compute the same cipher text.
class KnownKey {
 public:
  explicit KnownKey(uint32_t seed = 1) : bytes_(RandomBytes(16, seed)), iv_(RandomBytes(16, seed + 100)) {
#ifdef _WIN32
    // Windows has no maker's provider: the bytes go into the AES provider as a plain-text key blob.
    EXPECT_TRUE(kvtest::AcquireAesContext(&context_));
    std::string blob(sizeof(BLOBHEADER) + sizeof(DWORD), '\0');
    BLOBHEADER header{PLAINTEXTKEYBLOB, CUR_BLOB_VERSION, 0, CALG_AES_128};
    const DWORD length = static_cast<DWORD>(bytes_.size());
    std::memcpy(blob.data(), &header, sizeof header);
    std::memcpy(blob.data() + sizeof header, &length, sizeof length);
#else
    EXPECT_TRUE(CryptAcquireContextW(&context_, nullptr, KORVALD_SYMMETRIC_PROV_W, PROV_KORVALD_SYMMETRIC,
                                     CRYPT_VERIFYCONTEXT));
    std::string blob(12, '\0');
    BLOBHEADER header{SIMPLEBLOB, CUR_BLOB_VERSION, 0, CALG_AES_128};
    std::memcpy(blob.data(), &header, sizeof header);  // the exchange algorithm stays 0: in the clear
#endif
    blob += bytes_;
    EXPECT_TRUE(CryptImportKey(context_, Bytes(blob), static_cast<DWORD>(blob.size()), 0, 0, &key_));
    EXPECT_TRUE(CryptSetKeyParam(key_, KP_IV, reinterpret_cast<const BYTE*>(iv_.data()), 0));
  }
  ~KnownKey() {
    CryptDestroyKey(key_);
    CryptReleaseContext(context_, 0);
  }
  HCRYPTKEY handle() const { return key_; }
  const std::string& bytes() const { return bytes_; }
  const std::string& iv() const { return iv_; }

  // OpenSSL's AES-128-CBC with PKCS #5 padding (pad = false: the data must be whole blocks).
  std::string Encrypt(const std::string& plain, bool pad = true) const { return Run(plain, true, pad); }
  std::string Decrypt(const std::string& cipher) const { return Run(cipher, false, true); }

 private:
  std::string Run(const std::string& in, bool encrypt, bool pad) const {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_CipherInit_ex(ctx, EVP_aes_128_cbc(), nullptr, reinterpret_cast<const unsigned char*>(bytes_.data()),
                      reinterpret_cast<const unsigned char*>(iv_.data()), encrypt);
    EVP_CIPHER_CTX_set_padding(ctx, pad);
    std::string out(in.size() + 32, '\0');
    int n = 0, m = 0;
    EVP_CipherUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n,
                     reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
    const bool ok = EVP_CipherFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + n, &m) == 1;
    EVP_CIPHER_CTX_free(ctx);
    out.resize(n + m);
    return ok ? out : "(bad padding)";
  }

  std::string bytes_, iv_;
  HCRYPTPROV context_ = 0;
  HCRYPTKEY key_ = 0;
};

// A session key that the provider generates, as the file protection makes one.
class GeneratedKey {
 public:
  GeneratedKey(ALG_ID algorithm, DWORD bits) {
    // The Enhanced RSA_FULL provider has no AES: the AES provider makes the keys.
    EXPECT_TRUE(kvtest::AcquireAesContext(&context_));
    EXPECT_TRUE(CryptGenKey(context_, algorithm, (bits << 16) | CRYPT_EXPORTABLE, &key_));
    DWORD block_bits = 0, size = sizeof block_bits;
    EXPECT_TRUE(CryptGetKeyParam(key_, KP_BLOCKLEN, reinterpret_cast<BYTE*>(&block_bits), &size, 0));
    std::string iv(block_bits / 8, '\0');
    EXPECT_TRUE(CryptGenRandom(context_, static_cast<DWORD>(iv.size()), Bytes(iv)));
    EXPECT_TRUE(CryptSetKeyParam(key_, KP_IV, reinterpret_cast<const BYTE*>(iv.data()), 0));
  }
  ~GeneratedKey() {
    CryptDestroyKey(key_);
    CryptReleaseContext(context_, 0);
  }
  HCRYPTKEY handle() const { return key_; }

 private:
  HCRYPTPROV context_ = 0;
  HCRYPTKEY key_ = 0;
};

}  // namespace kv::test

#endif  // KVARCHIV_TESTS_STREAMS_TEST_CRYPTO_H_
