/*
 * Signs SHA-1 digests with a certificate's private key through CryptoAPI, sizes and encrypts the
 * resulting MIC, and checks one on reading. SignDigest and MicLength both go through HashToSign,
 * which opens the signer's container on first use and hands back a hash the caller must destroy.
 * EncryptSignature takes the big-endian signature SignDigest leaves; VerifyMic undoes the two
 * steps in reverse order, decrypting first and then turning the bytes round.
 */
#include "crypto/signature.h"

#include <openssl/crypto.h>

#include <cstring>
#include <new>

#include "base/log_messages.h"
#include "crypto/acquire_certificate_context.h"
#include "kvarchiv/kvarchiv_codes.h"

namespace kv {
namespace {

constexpr uint32_t kSha1Bytes = 20;

void LogError(unsigned message) { KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, message); }
void LogError(unsigned message, DWORD error) {
  KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, message, static_cast<unsigned>(error));
}

}  // namespace

SigningContext::SigningContext(PCCERT_CONTEXT signer)
    : certificate_(CertDuplicateCertificateContext(signer)), context_(0), keySpec_(0), openError_(0), opened_(false) {
  InitializeCriticalSection(&lock_);
}

SigningContext::~SigningContext() {
  if (context_ != 0) CryptReleaseContext(context_, 0);
  CertFreeCertificateContext(certificate_);
  DeleteCriticalSection(&lock_);
}

DWORD SigningContext::Open() {
  EnterCriticalSection(&lock_);
  // context_ and keySpec_ are written once, before any caller gets past the lock, which is why
  // HashToSign and SignDigest can read them without holding it.
  if (!opened_) {
    HCRYPTPROV context = 0;
    DWORD keySpec = 0;
    if (AcquireCertificateContext(certificate_, 0, &context, &keySpec)) {
      context_ = context;
      keySpec_ = keySpec;
    } else {
      openError_ = GetLastError();
      LogError(kMsgNoProvider, openError_);
    }
    opened_ = true;
  }
  const DWORD error = openError_;
  LeaveCriticalSection(&lock_);
  return error;
}

DWORD SigningContext::HashToSign(const uint8_t* value, uint32_t length, HCRYPTHASH& hash, DWORD& size) {
  hash = 0;
  size = 0;
  if (DWORD error = Open()) return error;
  if (!CryptCreateHash(context_, CALG_SHA1, 0, 0, &hash)) {
    // The error is read before the log call, which could replace the thread's last error.
    const DWORD error = GetLastError();
    LogError(kMsgHash);
    hash = 0;
    return error;
  }
  // The steps form one chain, so the first failure sets error and the block below is the one place
  // that destroys the hash. Signing without a buffer yields just the size.
  DWORD error = 0;
  // The hash takes as many bytes as a SHA-1 value has; a shorter digest cannot stand for one.
  if (length != kSha1Bytes) {
    error = NTE_BAD_LEN;
    LogError(kMsgSetHashValue, error);
  } else if (!CryptSetHashParam(hash, HP_HASHVAL, value, 0)) {
    error = GetLastError();
    LogError(kMsgSetHashValue, error);
  } else if (!CryptSignHashW(hash, keySpec_, nullptr, 0, nullptr, &size)) {
    error = GetLastError();
    LogError(kMsgSign, error);
  } else if (size == 0) {
    error = KVARCHIVE_E_SIGN;
  }
  if (error != 0) {
    CryptDestroyHash(hash);
    hash = 0;
  }
  return error;
}

DWORD SignDigest(SigningContext& signer, BinaryData digest, BinaryData& signature) {
  signature.SetLength(0);
  HCRYPTHASH hash = 0;
  DWORD size = 0;
  DWORD error = signer.HashToSign(digest.Data(), digest.Length(), hash, size);
  if (error == 0) {
    if (!signature.SetLength(size)) {
      LogError(kMsgNoMemory);
      error = ERROR_NOT_ENOUGH_MEMORY;
    } else if (!CryptSignHashW(hash, signer.keySpec_, nullptr, 0, signature.Data(), &size)) {
      error = GetLastError();
      LogError(kMsgSign, error);
      signature.SetLength(0);
    } else {
      // size now holds the bytes written. The length is cut to it before reversing, since unused
      // room at the end would otherwise land in front.
      signature.SetLength(size);
      // CryptoAPI gives the signature least significant byte first; the archive keeps it big-endian.
      signature.Reverse();
    }
    CryptDestroyHash(hash);
  }
  // Reached on success and failure alike, as no path above returns early.
  digest.Wipe();
  return error;
}

DWORD MicLength(SigningContext& signer, HCRYPTKEY sessionKey, DWORD& length) {
  length = 0;
  // The signature's size is the key's; a value is set only so that the hash is one a key can sign.
  const uint8_t value[kSha1Bytes] = {};
  HCRYPTHASH hash = 0;
  DWORD size = 0;
  if (DWORD error = signer.HashToSign(value, kSha1Bytes, hash, size)) return error;
  CryptDestroyHash(hash);
  // The same size question EncryptSignature asks; it leaves the key's chaining as it was.
  if (sessionKey != 0 && (!CryptEncrypt(sessionKey, 0, TRUE, 0, nullptr, &size, 0) || size == 0))
    return KVARCHIVE_E_ENCRYPT_SIGNATURE;
  // CryptEncrypt took size as the plain length and returned the encrypted one: a 128-byte
  // signature under an 8-byte block cipher gives 136, because padding adds a whole block to an
  // exact multiple. Without a session key it is still the signature's own size.
  length = size;
  return 0;
}

DWORD EncryptSignature(const BinaryData& signature, HCRYPTKEY sessionKey, BinaryData& out) {
  out.SetLength(0);
  DWORD size = signature.Length();
  if (!CryptEncrypt(sessionKey, 0, TRUE, 0, nullptr, &size, 0) || size == 0) return KVARCHIVE_E_ENCRYPT_SIGNATURE;
  uint8_t* block = new (std::nothrow) uint8_t[size];
  if (block == nullptr) {
    LogError(kMsgNoMemory);
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  // length goes in as the plain byte count and comes back as the encrypted one, while size stays
  // the block's capacity. Encryption is in place, so the block needs room for the padding from the
  // start.
  DWORD length = signature.Length();
  if (length > size) length = size;
  if (length != 0) std::memcpy(block, signature.Data(), length);
  if (!CryptEncrypt(sessionKey, 0, TRUE, 0, block, &length, size)) {
    const DWORD error = GetLastError();
    LogError(kMsgEncryptSignature, error);
    // The block may still hold the plain signature.
    OPENSSL_cleanse(block, size);
    delete[] block;
    return error;
  }
  // out takes over the block, so this path does not delete it.
  out.Adopt(block, size);
  out.SetLength(length);
  return 0;
}

DWORD VerifyMic(HCRYPTHASH digestHash, HCRYPTKEY publicKey, const BinaryData& mic, HCRYPTKEY sessionKey) {
  BinaryData copy(mic);
  if (copy.Length() != mic.Length()) return ERROR_NOT_ENOUGH_MEMORY;
  if (sessionKey != 0) {
    DWORD length = copy.Length();
    if (!CryptDecrypt(sessionKey, 0, TRUE, 0, copy.Data(), &length)) return GetLastError();
    // Decryption drops the padding from the length; this must happen before Reverse, or the
    // leftover bytes would precede the signature.
    copy.SetLength(length);
  }
  copy.Reverse();
  if (!CryptVerifySignatureW(digestHash, copy.Data(), copy.Length(), publicKey, nullptr, 0)) return GetLastError();
  return 0;
}

}  // namespace kv
