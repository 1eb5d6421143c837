#include "certstore/private_key_file.h"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <cstring>
#include <memory>
#include <string_view>

#include "crypto/library_context.h"
#include "kvarchiv/platform/wincrypt.h"

namespace kvplatform::certstore {
namespace {

// scrypt cost: the `openssl pkcs8 -scrypt` default, which OpenSSL's readers accept within their
// memory limit.
constexpr uint64_t kScryptN = 16384;
constexpr uint64_t kScryptR = 8;
constexpr uint64_t kScryptP = 1;

struct Passphrase {
  const char* text;
  size_t length;
  bool asked;
};

int GivePassphrase(char* buffer, int size, int, void* context) {
  auto* passphrase = static_cast<Passphrase*>(context);
  passphrase->asked = true;
  if (passphrase->text == nullptr || passphrase->length > static_cast<size_t>(size)) return -1;
  std::memcpy(buffer, passphrase->text, passphrase->length);
  return static_cast<int>(passphrase->length);
}

using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;

bool WriteEncrypted(BIO* bio, EVP_PKEY* key, const char* passphrase, size_t length) {
  PKCS8_PRIV_KEY_INFO* clear = EVP_PKEY2PKCS8(key);
  if (clear == nullptr) return false;
  X509_ALGOR* scheme = PKCS5_pbe2_set_scrypt(EVP_aes_256_cbc(), nullptr, 0, nullptr, kScryptN, kScryptR, kScryptP);
  X509_SIG* sealed = scheme != nullptr ? PKCS8_set0_pbe(passphrase, static_cast<int>(length), clear, scheme) : nullptr;
  if (sealed == nullptr) X509_ALGOR_free(scheme);
  const bool ok = sealed != nullptr && PEM_write_bio_PKCS8(bio, sealed) == 1;
  X509_SIG_free(sealed);
  PKCS8_PRIV_KEY_INFO_free(clear);  // wipes the key it held
  return ok;
}

}  // namespace

DWORD EncodePrivateKey(EVP_PKEY* key, const char* passphrase, size_t passphrase_length, crypto::SecureBytes* pem) {
  // A secure memory BIO wipes what it held when it is freed.
  Bio bio(BIO_new(BIO_s_secmem()), BIO_free);
  if (bio == nullptr) return NTE_NO_MEMORY;
  const bool encrypt = passphrase != nullptr && passphrase_length != 0;
  if (encrypt && passphrase_length > 0x7FFFFFFF) return NTE_BAD_DATA;
  const bool ok = encrypt ? WriteEncrypted(bio.get(), key, passphrase, passphrase_length)
                          : PEM_write_bio_PKCS8PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  if (!ok) return NTE_FAIL;
  char* text = nullptr;
  const long length = BIO_get_mem_data(bio.get(), &text);
  if (length <= 0) return NTE_FAIL;
  pem->Assign(reinterpret_cast<const uint8_t*>(text), static_cast<size_t>(length));
  return 0;
}

bool IsProtectedKey(const crypto::SecureBytes& pem) {
  const std::string_view text(reinterpret_cast<const char*>(pem.data()), pem.size());
  return text.find("-----BEGIN ENCRYPTED PRIVATE KEY-----") != std::string_view::npos ||
         text.find("Proc-Type: 4,ENCRYPTED") != std::string_view::npos;
}

DWORD DecodePrivateKey(const crypto::SecureBytes& pem, const char* passphrase, size_t passphrase_length,
                       EVP_PKEY** key) {
  if (pem.size() > 0x7FFFFFFF) return CRYPT_E_NOT_FOUND;
  Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  if (bio == nullptr) return NTE_NO_MEMORY;
  Passphrase given{passphrase, passphrase_length, false};
  EVP_PKEY* decoded =
      PEM_read_bio_PrivateKey_ex(bio.get(), nullptr, GivePassphrase, &given, crypto::LibraryContext(), nullptr);
  if (decoded == nullptr) return given.asked || IsProtectedKey(pem) ? NTE_INCORRECT_PASSWORD : CRYPT_E_NOT_FOUND;
  if (EVP_PKEY_get_base_id(decoded) != EVP_PKEY_RSA) {
    EVP_PKEY_free(decoded);
    return NTE_BAD_ALGID;
  }
  *key = decoded;
  return 0;
}

}  // namespace kvplatform::certstore
