// The CryptoAPI operations by name, for the test controls that make the next calls of one fail.
#ifndef KVPLATFORM_CRYPTO_OPERATIONS_H_
#define KVPLATFORM_CRYPTO_OPERATIONS_H_

#include <string_view>

namespace kvplatform::crypto {

// One per exported function; the A and W forms of a function share one.
enum class Operation {
  kAcquireContext,
  kContextAddRef,
  kReleaseContext,
  kGetDefaultProvider,
  kGetProvParam,
  kGenRandom,
  kGenKey,
  kDestroyKey,
  kGetKeyParam,
  kSetKeyParam,
  kGetUserKey,
  kExportKey,
  kImportKey,
  kImportPublicKeyInfo,
  kEncrypt,
  kDecrypt,
  kCreateHash,
  kHashData,
  kGetHashParam,
  kSetHashParam,
  kDestroyHash,
  kSignHash,
  kVerifySignature,
  kCount
};

// The operation of a function name ("CryptEncrypt", "CryptAcquireContextW", ...); false when the
// name is not one of ours.
bool OperationFromName(std::string_view name, Operation* operation);

}  // namespace kvplatform::crypto

#endif  // KVPLATFORM_CRYPTO_OPERATIONS_H_
