// CryptCreateHash, CryptHashData, CryptGetHashParam, CryptSetHashParam and CryptDestroyHash.
#include <memory>

#include "crypto/algorithms.h"
#include "crypto/api_call.h"
#include "crypto/hash.h"
#include "crypto/provider_context.h"

using namespace kvplatform::crypto;

extern "C" {

// Offers hashes to callers as handles that can be created, fed, read, overwritten and destroyed.
// The bodies run under CryptCall and hold a shared reference to the context or hash they work on,
// so a handle released by another thread does not pull the object away. Reading the value finishes
// the hash, after which CryptHashData is refused with NTE_BAD_HASH_STATE.
BOOL WINAPI CryptCreateHash(HCRYPTPROV context, ALG_ID algorithm, HCRYPTKEY key, DWORD flags, HCRYPTHASH* hash) {
  return CryptCall(Operation::kCreateHash, [&]() -> DWORD {
    std::shared_ptr<ProviderContext> found = FindContext(context);
    if (found == nullptr) return ERROR_INVALID_HANDLE;
    if (hash == nullptr) return ERROR_INVALID_PARAMETER;
    if (flags != 0) return NTE_BAD_FLAGS;
    const HashAlgorithm* digest = FindHashAlgorithm(algorithm);
    // The digest must be in the table and also among the provider's offers; either lack gives the
    // same error.
    if (digest == nullptr || FindOffer(found->provider(), algorithm) == nullptr) return NTE_BAD_ALGID;
    if (key != 0) return NTE_BAD_KEY;  // no keyed hashes
    std::shared_ptr<Hash> made;
    if (DWORD error = Hash::Make(found, *digest, &made)) return error;
    *hash = AddHash(std::move(made));
    return 0;
  });
}

BOOL WINAPI CryptHashData(HCRYPTHASH hash, const BYTE* data, DWORD length, DWORD flags) {
  return CryptCall(Operation::kHashData, [&]() -> DWORD {
    std::shared_ptr<Hash> found = FindHash(hash);
    if (found == nullptr) return NTE_BAD_HASH;
    // Null data is accepted with length 0, because Update returns before it would read any.
    if (data == nullptr && length != 0) return ERROR_INVALID_PARAMETER;
    if (flags != 0) return NTE_BAD_FLAGS;
    return found->Update(data, length);
  });
}

BOOL WINAPI CryptGetHashParam(HCRYPTHASH hash, DWORD param, BYTE* data, DWORD* data_bytes, DWORD flags) {
  return CryptCall(Operation::kGetHashParam, [&]() -> DWORD {
    std::shared_ptr<Hash> found = FindHash(hash);
    if (found == nullptr) return NTE_BAD_HASH;
    if (data_bytes == nullptr) return ERROR_INVALID_PARAMETER;
    if (flags != 0) return NTE_BAD_FLAGS;
    const HashAlgorithm& algorithm = found->algorithm();
    switch (param) {
      case HP_ALGID:
        return CopyOutDword(algorithm.id, data, data_bytes);
      case HP_HASHSIZE:
        return CopyOutDword(algorithm.size, data, data_bytes);
      case HP_HASHVAL: {
        // A size query leaves the hash open for more data.
        if (data == nullptr || *data_bytes < algorithm.size) {
          // A short buffer leaves the hash open too: 20 bytes for SHA-256 yield ERROR_MORE_DATA
          // and the size 32, and the caller can try again.
          const bool query = data == nullptr;
          *data_bytes = algorithm.size;
          return query ? 0 : ERROR_MORE_DATA;
        }
        if (DWORD error = found->Value(data)) return error;
        *data_bytes = algorithm.size;
        return 0;
      }
      default:
        return NTE_BAD_TYPE;
    }
  });
}

BOOL WINAPI CryptSetHashParam(HCRYPTHASH hash, DWORD param, const BYTE* data, DWORD flags) {
  return CryptCall(Operation::kSetHashParam, [&]() -> DWORD {
    std::shared_ptr<Hash> found = FindHash(hash);
    if (found == nullptr) return NTE_BAD_HASH;
    if (data == nullptr) return ERROR_INVALID_PARAMETER;
    if (flags != 0) return NTE_BAD_FLAGS;
    if (param != HP_HASHVAL) return NTE_BAD_TYPE;
    // There is no length argument, so data must hold the digest's full size, 20 bytes for SHA-1. A
    // finished hash accepts a new value as well.
    found->SetValue(data);
    return 0;
  });
}

BOOL WINAPI CryptDestroyHash(HCRYPTHASH hash) {
  // Taking the handle out makes a second destroy fail with NTE_BAD_HASH. The object itself goes
  // with its last reference, which a call still running may hold.
  return CryptCall(Operation::kDestroyHash, [&]() -> DWORD { return TakeHash(hash) != nullptr ? 0 : NTE_BAD_HASH; });
}

}  // extern "C"
