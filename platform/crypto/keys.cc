// CryptGenKey, CryptDestroyKey, CryptGetKeyParam, CryptSetKeyParam and CryptGetUserKey.
#include <memory>

#include "crypto/algorithms.h"
#include "crypto/api_call.h"
#include "crypto/provider_context.h"
#include "crypto/rsa_key.h"
#include "crypto/rsa_operations.h"
#include "crypto/session_key_object.h"

namespace kvplatform::crypto {
namespace {

// Makes keys and serves the calls that work on a key handle. Each entry point resolves its handle
// first, then checks pointers and flags, and only then does the work, so the first failing check
// decides the error. New pairs pass through the context's SetUserKey, which lets CryptGetUserKey
// find them later, while session keys are reachable only by their handle.
constexpr DWORD kGenKeyFlags = CRYPT_EXPORTABLE | CRYPT_USER_PROTECTED | CRYPT_NO_SALT | CRYPT_ARCHIVABLE;

DWORD GenerateKeyPair(const std::shared_ptr<ProviderContext>& context, ALG_ID algorithm, DWORD bits, HCRYPTKEY* key) {
  const AlgorithmOffer* offer = FindOffer(context->provider(), algorithm);
  if (offer == nullptr) return NTE_BAD_ALGID;
  if (bits == 0) bits = offer->default_key_bits;
  // Sizes must be whole bytes: 2048 divides by 8, 1020 leaves 4 and is refused. A max_key_bits of
  // 0 does not mean unlimited here, so an RSA offer must state its limit.
  if (bits < kMinRsaBits || bits > offer->max_key_bits || bits % 8 != 0) return NTE_BAD_FLAGS;
  PKey pair;
  if (DWORD error = GenerateRsaKey(bits, &pair)) return error;
  const DWORD key_spec = algorithm == CALG_RSA_SIGN ? AT_SIGNATURE : AT_KEYEXCHANGE;
  // Stored before the handle is made; if a container refuses the pair, the call fails and no
  // handle is left behind.
  if (DWORD error = context->SetUserKey(key_spec, pair)) return error;
  *key = AddKey(std::make_shared<RsaKey>(context, pair, algorithm, true));
  return 0;
}

DWORD GenerateSessionKey(const std::shared_ptr<ProviderContext>& context, ALG_ID algorithm, DWORD bits, bool exportable,
                         HCRYPTKEY* key) {
  const CipherAlgorithm* cipher = FindCipherAlgorithm(algorithm);
  const AlgorithmOffer* offer = cipher != nullptr ? FindOffer(context->provider(), algorithm) : nullptr;
  if (offer == nullptr) return NTE_BAD_ALGID;
  if (bits == 0) bits = offer->default_key_bits;
  // With neither a requested nor a default size, the cipher's longest key is used.
  const DWORD key_bytes = bits == 0 ? cipher->max_key_bytes : KeyBytesForBits(*cipher, bits);
  // Zero bytes means the cipher does not take the requested size. The offer may set a tighter
  // limit than the cipher, with 0 for none.
  if (key_bytes == 0 || (offer->max_key_bits != 0 && key_bytes * 8 > offer->max_key_bits)) return NTE_BAD_FLAGS;
  std::shared_ptr<SessionKey> made;
  // No key bytes are passed, only the length, unlike the import path, which hands over the bytes
  // from the blob.
  if (DWORD error = SessionKey::Make(context, *cipher, nullptr, key_bytes, exportable, &made)) return error;
  *key = AddKey(std::move(made));
  return 0;
}

}  // namespace
}  // namespace kvplatform::crypto

using namespace kvplatform::crypto;

extern "C" {

BOOL WINAPI CryptGenKey(HCRYPTPROV context, ALG_ID algorithm, DWORD flags, HCRYPTKEY* key) {
  return CryptCall(Operation::kGenKey, [&]() -> DWORD {
    std::shared_ptr<ProviderContext> found = FindContext(context);
    if (found == nullptr) return ERROR_INVALID_HANDLE;
    if (key == nullptr) return ERROR_INVALID_PARAMETER;
    // The upper half of flags is the key size in bits: 0x08000001 asks for 2048 bits with
    // CRYPT_EXPORTABLE. Zero selects the default.
    const DWORD bits = flags >> 16;
    // Only the low half is tested, since the size bits above it are not flags.
    if ((flags & 0xFFFFu & ~kGenKeyFlags) != 0) return NTE_BAD_FLAGS;
    // Callers may pass a key spec in place of an algorithm, so both specs are mapped before the
    // RSA test.
    if (algorithm == AT_KEYEXCHANGE) algorithm = CALG_RSA_KEYX;
    if (algorithm == AT_SIGNATURE) algorithm = CALG_RSA_SIGN;
    if (IsRsaAlgorithm(algorithm)) return GenerateKeyPair(found, algorithm, bits, key);
    return GenerateSessionKey(found, algorithm, bits, (flags & CRYPT_EXPORTABLE) != 0, key);
  });
}

BOOL WINAPI CryptDestroyKey(HCRYPTKEY key) {
  // Taking the handle out makes a second destroy fail with NTE_BAD_KEY; calls still using the key
  // hold their own reference.
  return CryptCall(Operation::kDestroyKey, [&]() -> DWORD { return TakeKey(key) != nullptr ? 0 : NTE_BAD_KEY; });
}

BOOL WINAPI CryptGetKeyParam(HCRYPTKEY key, DWORD param, BYTE* data, DWORD* data_bytes, DWORD flags) {
  return CryptCall(Operation::kGetKeyParam, [&]() -> DWORD {
    std::shared_ptr<KeyObject> found = FindKey(key);
    if (found == nullptr) return NTE_BAD_KEY;
    if (data_bytes == nullptr) return ERROR_INVALID_PARAMETER;
    if (flags != 0) return NTE_BAD_FLAGS;
    return found->GetParam(param, data, data_bytes);
  });
}

BOOL WINAPI CryptSetKeyParam(HCRYPTKEY key, DWORD param, const BYTE* data, DWORD flags) {
  return CryptCall(Operation::kSetKeyParam, [&]() -> DWORD {
    std::shared_ptr<KeyObject> found = FindKey(key);
    if (found == nullptr) return NTE_BAD_KEY;
    if (data == nullptr) return ERROR_INVALID_PARAMETER;
    if (flags != 0) return NTE_BAD_FLAGS;
    return found->SetParam(param, data);
  });
}

BOOL WINAPI CryptGetUserKey(HCRYPTPROV context, DWORD key_spec, HCRYPTKEY* key) {
  return CryptCall(Operation::kGetUserKey, [&]() -> DWORD {
    std::shared_ptr<ProviderContext> found = FindContext(context);
    if (found == nullptr) return ERROR_INVALID_HANDLE;
    if (key == nullptr) return ERROR_INVALID_PARAMETER;
    // Tested before UserKey, so a provider without RSA does not cause a container to be asked.
    if ((key_spec != AT_KEYEXCHANGE && key_spec != AT_SIGNATURE) || !HasRsa(found->provider())) return NTE_NO_KEY;
    PKey pair;
    if (DWORD error = found->UserKey(key_spec, &pair)) return error;
    // Each successful call adds a separate handle for the same pair, and each handle needs its own
    // CryptDestroyKey.
    const ALG_ID algorithm = key_spec == AT_SIGNATURE ? CALG_RSA_SIGN : CALG_RSA_KEYX;
    *key = AddKey(std::make_shared<RsaKey>(found, std::move(pair), algorithm, true));
    return 0;
  });
}

}  // extern "C"
