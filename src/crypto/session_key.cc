/*
 * Makes an exportable session key and then gives it a random IV. GenerateSessionKey runs first;
 * GenerateSessionIv works on its key and, on a failure, destroys it and sets the handle to 0, so
 * the caller has nothing left to free.
 */
#include "crypto/session_key.h"

#include "base/log_messages.h"

namespace kv {
namespace {

// Key bits whose RC2 key is made without salt.
constexpr DWORD kUnsaltedRc2Bits = 40;

// The last error, logged with message; a call that failed without one still fails.
DWORD LogFailure(unsigned message) {
  DWORD error = GetLastError();
  if (error == 0) error = static_cast<DWORD>(NTE_FAIL);
  KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, message, static_cast<unsigned>(error));
  return error;
}

}  // namespace

DWORD GenerateSessionKey(HCRYPTPROV context, ALG_ID algId, DWORD keyBits, HCRYPTKEY* key) {
  *key = 0;
  // CryptGenKey takes the key length in the upper 16 bits: 256 bits give 0x01000000, with
  // CRYPT_EXPORTABLE 0x01000001.
  DWORD flags = (keyBits << 16) | CRYPT_EXPORTABLE;
  if (keyBits == kUnsaltedRc2Bits && algId == CALG_RC2) flags |= CRYPT_NO_SALT;
  if (!CryptGenKey(context, algId, flags, key) || *key == 0) {
    *key = 0;
    return LogFailure(kMsgGenerateKey);
  }
  return 0;
}

DWORD GenerateSessionIv(HCRYPTPROV context, HCRYPTKEY* key, BinaryData& iv) {
  DWORD blockBits = 0;
  DWORD size = sizeof blockBits;
  DWORD error = 0;
  // Each step runs only if the one before succeeded. The block length comes in bits, so 128 makes
  // a 16-byte IV.
  if (!CryptGetKeyParam(*key, KP_BLOCKLEN, reinterpret_cast<BYTE*>(&blockBits), &size, 0)) {
    error = LogFailure(kMsgBlockLength);
  } else if (!iv.SetLength(blockBits / 8)) {
    KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, kMsgNoMemory);
    error = ERROR_NOT_ENOUGH_MEMORY;
  } else if (!CryptGenRandom(context, iv.Length(), iv.Data())) {
    error = LogFailure(kMsgRandomIv);
  } else if (!CryptSetKeyParam(*key, KP_IV, iv.Data(), 0)) {
    error = LogFailure(kMsgSetIv);
  }
  if (error != 0) {
    CryptDestroyKey(*key);
    *key = 0;
  }
  return error;
}

}  // namespace kv
