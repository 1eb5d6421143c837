// CryptEncrypt and CryptDecrypt.
#include <memory>

#include "crypto/api_call.h"
#include "crypto/key_object.h"
#include "crypto/rsa_key.h"

namespace kvplatform::crypto {
namespace {

// The key and hash of a call, with the checks every call makes.
DWORD Prepare(HCRYPTKEY key_handle, HCRYPTHASH hash_handle, DWORD flags, const DWORD* length,
              std::shared_ptr<KeyObject>* key, std::shared_ptr<Hash>* hash) {
  *key = FindKey(key_handle);
  if (*key == nullptr) return NTE_BAD_KEY;
  if (hash_handle != 0 && (*hash = FindHash(hash_handle)) == nullptr) return NTE_BAD_HASH;
  if (length == nullptr) return ERROR_INVALID_PARAMETER;
  // No OAEP and no unchecked padding: PKCS #1 v1.5 and PKCS #5 only.
  if (flags != 0) return NTE_BAD_FLAGS;
  return 0;
}

}  // namespace
}  // namespace kvplatform::crypto

using namespace kvplatform::crypto;

extern "C" {

BOOL WINAPI CryptEncrypt(HCRYPTKEY key, HCRYPTHASH hash, BOOL final, DWORD flags, BYTE* data, DWORD* data_length,
                         DWORD buffer_length) {
  return CryptCall(Operation::kEncrypt, [&]() -> DWORD {
    std::shared_ptr<KeyObject> found;
    std::shared_ptr<Hash> digest;
    if (DWORD error = Prepare(key, hash, flags, data_length, &found, &digest)) return error;
    return found->Encrypt(digest.get(), final != FALSE, data, data_length, buffer_length);
  });
}

BOOL WINAPI CryptDecrypt(HCRYPTKEY key, HCRYPTHASH hash, BOOL final, DWORD flags, BYTE* data, DWORD* data_length) {
  return CryptCall(Operation::kDecrypt, [&]() -> DWORD {
    std::shared_ptr<KeyObject> found;
    std::shared_ptr<Hash> digest;
    if (DWORD error = Prepare(key, hash, flags, data_length, &found, &digest)) return error;
    return found->Decrypt(digest.get(), final != FALSE, data, data_length);
  });
}

}  // extern "C"
