// Hash objects over OpenSSL's digests, and Nettle's MD2, which OpenSSL 3 no longer carries.
#include "crypto/hash.h"

#include <openssl/crypto.h>

#include <cstring>

#include "crypto/handle_table.h"
#include "crypto/library_context.h"

namespace kvplatform::crypto {
namespace {

// Computes digests with one of two libraries behind a single Hash type and keeps the live hashes
// in a handle table. Make picks the library, and from then on a null digest_ means MD2. A hash
// goes one way, from open to finished: Update feeds it, Value or SetValue finishes it, and value_
// then holds the result. The mutex guards this state.
HandleTable<Hash>& Hashes() {
  // The tag fills the top byte, so the first handle is 0x0300000000000001.
  static HandleTable<Hash>* table = new HandleTable<Hash>(0x03);  // used until exit
  return *table;
}

}  // namespace

DWORD Hash::Make(std::shared_ptr<ProviderContext> context, const HashAlgorithm& algorithm,
                 std::shared_ptr<Hash>* hash) {
  // The object stays local until it is ready; an early return destroys it and leaves *hash
  // untouched.
  auto made = std::make_shared<Hash>(std::move(context), algorithm);
  if (algorithm.openssl_name == nullptr) {
    md2_init(&made->md2_);
  } else {
    const EVP_MD* digest = FetchDigest(algorithm.openssl_name);
    if (digest == nullptr) return NTE_BAD_ALGID;
    made->digest_ = EVP_MD_CTX_new();
    if (made->digest_ == nullptr) return NTE_NO_MEMORY;
    if (EVP_DigestInit_ex2(made->digest_, digest, nullptr) != 1) return NTE_FAIL;
  }
  *hash = std::move(made);
  return 0;
}

Hash::~Hash() {
  EVP_MD_CTX_free(digest_);
  OPENSSL_cleanse(&md2_, sizeof md2_);
  OPENSSL_cleanse(value_, sizeof value_);
}

DWORD Hash::Update(const uint8_t* data, size_t length) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (finished_) return NTE_BAD_HASH_STATE;
  // This follows the finished check, so even an empty update of a finished hash fails.
  if (length == 0) return 0;
  if (digest_ == nullptr) {
    md2_update(&md2_, length, data);
    return 0;
  }
  return EVP_DigestUpdate(digest_, data, length) == 1 ? 0 : NTE_FAIL;
}

DWORD Hash::Value(uint8_t* value) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Finalizing happens once, and later calls copy the stored bytes.
  if (!finished_) {
    if (digest_ == nullptr) {
      md2_digest(&md2_, algorithm_.size, value_);
    } else if (EVP_DigestFinal_ex(digest_, value_, nullptr) != 1) {
      return NTE_FAIL;
    }
    finished_ = true;
  }
  std::memcpy(value, value_, algorithm_.size);
  return 0;
}

void Hash::SetValue(const uint8_t* value) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::memcpy(value_, value, algorithm_.size);
  finished_ = true;
}

HCRYPTHASH AddHash(std::shared_ptr<Hash> hash) { return Hashes().Add(std::move(hash)); }

std::shared_ptr<Hash> FindHash(HCRYPTHASH handle) { return Hashes().Find(handle); }

std::shared_ptr<Hash> TakeHash(HCRYPTHASH handle) { return Hashes().Take(handle); }

}  // namespace kvplatform::crypto
