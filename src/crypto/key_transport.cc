/*
 * Moves a session key between its CryptoAPI handle and the RSA-wrapped bytes of a header. Wrapping
 * exports the key under the recipient's public key, reverses the cipher text and appends it as
 * Base64 lines; when the session's provider refuses the public key, WrapThroughDefaultProvider
 * takes over. Both UnwrapSessionKey overloads end in ImportSessionKey, which tries a direct import
 * and otherwise decrypts the key and imports it into the symmetric provider. The unwrapped key is
 * handed out together with a provider reference of its own.
 */
#include "crypto/key_transport.h"

#include <cstring>

#include "base/log_messages.h"
#include "crypto/acquire_certificate_context.h"
#include "crypto/context_cache.h"
#include "crypto/get_default_rsa_provider_name.h"
#include "format/header_value.h"
#include "crypto/provider_choice.h"
#include "crypto/provider_names.h"
#include "crypto/simple_blob.h"
#include "kvarchiv/kvarchiv_codes.h"

namespace kv {
namespace {

constexpr DWORD kCertEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

// Selects the error codes and messages, and whether the exchange key's algorithm is queried; the
// import steps themselves are shared.
enum class Reader { kStreaming, kSynchronous };

void LogError(unsigned message) { KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, message); }
void LogError(unsigned message, DWORD error) {
  KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, message, static_cast<unsigned>(error));
}
// The streaming reader's message carries the error; the synchronous reader's has its own number.
void LogForReader(Reader reader, unsigned streamingMessage, unsigned synchronousMessage, DWORD error) {
  if (reader == Reader::kStreaming) {
    LogError(streamingMessage, error);
  } else {
    LogError(synchronousMessage);
  }
}

// Frees a CryptoAPI key handle when the scope ends.
class KeyHandle {
 public:
  KeyHandle() = default;
  ~KeyHandle() {
    if (handle_ != 0) CryptDestroyKey(handle_);
  }
  KeyHandle(const KeyHandle&) = delete;
  KeyHandle& operator=(const KeyHandle&) = delete;
  HCRYPTKEY get() const { return handle_; }
  // For an empty holder only: a handle already held would be overwritten and never destroyed.
  HCRYPTKEY* out() { return &handle_; }
  HCRYPTKEY Release() {
    const HCRYPTKEY handle = handle_;
    handle_ = 0;
    return handle;
  }

 private:
  HCRYPTKEY handle_ = 0;
};

// Releases a provider context reference when the scope ends.
class ContextHandle {
 public:
  ContextHandle() = default;
  ~ContextHandle() {
    if (handle_ != 0) CryptReleaseContext(handle_, 0);
  }
  ContextHandle(const ContextHandle&) = delete;
  ContextHandle& operator=(const ContextHandle&) = delete;
  HCRYPTPROV get() const { return handle_; }
  HCRYPTPROV* out() { return &handle_; }

 private:
  HCRYPTPROV handle_ = 0;
};

// The cipher text (CryptoAPI order) reversed, in Base64, appended to valueLines as value lines.
DWORD AppendWrappedKey(LocalString& valueLines, BinaryData& cipherText) {
  // CryptoAPI keeps RSA numbers least significant byte first, the header value is big-endian. The
  // caller's own buffer is reversed.
  cipherText.Reverse();
  LocalString text;
  if (!text.SetBase64Of(cipherText.Data(), cipherText.Length()) || !WrapHeaderValue(valueLines, text.Get())) {
    text.ZeroFill();
    LogError(kMsgNoMemory);
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  text.ZeroFill();
  return 0;
}

// CryptExportKey of a SIMPLEBLOB (exchangeKey 0: in the clear), without its 12-byte header.
DWORD ExportKeyBytes(HCRYPTKEY sessionKey, HCRYPTKEY exchangeKey, BinaryData& keyBytes) {
  DWORD size = 0;
  if (!CryptExportKey(sessionKey, exchangeKey, SIMPLEBLOB, 0, nullptr, &size)) {
    const DWORD error = GetLastError();
    LogError(kMsgExportKey, error);
    return error;
  }
  if (!keyBytes.SetLength(size)) {
    LogError(kMsgNoMemory);
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  if (!CryptExportKey(sessionKey, exchangeKey, SIMPLEBLOB, 0, keyBytes.Data(), &size)) {
    const DWORD error = GetLastError();
    LogError(kMsgExportKey, error);
    return error;
  }
  // Trimmed to what was written before the header goes: under RSA-2048, 268 bytes less 12 leave
  // 256 of cipher text.
  keyBytes.SetLength(size);
  keyBytes.DropFront(kSimpleBlobHeaderBytes);
  return 0;
}

// The fallback for a session key whose provider has no RSA: the key leaves it in the clear and
// is encrypted under the public key imported into the machine default provider.
DWORD WrapThroughDefaultProvider(LocalString& valueLines, PCERT_PUBLIC_KEY_INFO recipientKey, HCRYPTKEY sessionKey,
                                 DWORD importError) {
  LocalWideString name;
  ContextHandle context;
  // With no default provider to try, the caller gets the error of the first import, and nothing is
  // logged here.
  if (!GetDefaultRsaProviderName(name) ||
      !CryptAcquireContextW(context.out(), nullptr, name.Get(), PROV_RSA_FULL, CRYPT_VERIFYCONTEXT)) {
    return importError;
  }
  KeyHandle publicKey;
  if (!CryptImportPublicKeyInfo(context.get(), kCertEncoding, recipientKey, publicKey.out())) {
    // Message and result carry the session provider's refusal, not the error of this second
    // import.
    LogError(kMsgDefaultRefusesKey, importError);
    return importError;
  }
  BinaryData keyBytes;
  if (DWORD error = ExportKeyBytes(sessionKey, 0, keyBytes)) return error;
  DWORD length = keyBytes.Length();
  DWORD size = length;
  // Asks only for the cipher text size. Flags 0 mean PKCS #1 v1.5 padding, and TRUE marks the
  // single, final block.
  if (!CryptEncrypt(publicKey.get(), 0, TRUE, 0, nullptr, &size, 0)) {
    const DWORD error = GetLastError();
    LogError(kMsgEncryptKey, error);
    return error;
  }
  BinaryData cipherText;
  // The buffer holds first the plain key and then the cipher text, so it takes the larger size.
  if (!cipherText.SetLength(size < length ? length : size)) {
    LogError(kMsgNoMemory);
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  std::memcpy(cipherText.Data(), keyBytes.Data(), length);
  keyBytes.Wipe();
  // Encrypts in place; length goes in as the plain size and comes back as the cipher size. A
  // 32-byte key under RSA-2048 turns 32 into 256.
  if (!CryptEncrypt(publicKey.get(), 0, TRUE, 0, cipherText.Data(), &length, cipherText.Length())) {
    const DWORD error = GetLastError();
    LogError(kMsgEncryptKey, error);
    return error;
  }
  cipherText.SetLength(length);
  return AppendWrappedKey(valueLines, cipherText);
}

// Steps of both readers from the exchange key on: the key imported under the exchange key, or
// decrypted by it and imported into the symmetric provider; then the DEK-Info values applied.
DWORD ImportSessionKey(HCRYPTPROV context, const BinaryData& wrappedKey, const DekParameters& dek, Reader reader,
                       HCRYPTPROV* keyContext, HCRYPTKEY* key) {
  const bool streaming = reader == Reader::kStreaming;
  KeyHandle exchange;
  // Both ways in need the AT_KEYEXCHANGE pair: CryptImportKey opens the blob with it, and the
  // fallback decrypts with it.
  if (!CryptGetUserKey(context, AT_KEYEXCHANGE, exchange.out())) {
    const DWORD error = GetLastError();
    if (!streaming) return KVARCHIVE_E_UNWRAP_KEY;
    LogError(kMsgNoExchangeKey, error);
    return error;
  }
  if (streaming) {
    ALG_ID exchangeAlgId = 0;
    DWORD size = sizeof exchangeAlgId;
    if (!CryptGetKeyParam(exchange.get(), KP_ALGID, reinterpret_cast<BYTE*>(&exchangeAlgId), &size, 0)) {
      const DWORD error = GetLastError();
      LogError(kMsgExchangeAlgId, error);
      return error;
    }
  }

  BinaryData blob;
  // wrappedKey is already in CryptoAPI order, so it goes into the blob without a reversal.
  if (!BuildSimpleBlob(wrappedKey.Data(), wrappedKey.Length(), dek.algId, CALG_RSA_KEYX, blob)) {
    if (!streaming) return KVARCHIVE_E_UNWRAP_KEY;
    LogError(kMsgNoBlob);
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  KeyHandle imported;
  HCRYPTPROV holder = 0;
  if (CryptImportKey(context, blob.Data(), blob.Length(), exchange.get(), CRYPT_NO_SALT, imported.out())) {
    // *keyContext needs a reference separate from the one behind context, which its owner may
    // release while the key is in use. If none can be had, imported destroys the key.
    if (!CryptContextAddRef(context, nullptr, 0)) return GetLastError();
    holder = context;
  } else {
    // The provider refuses the key (an algorithm it lacks): the exchange key opens the wrapped
    // bytes, which go into the symmetric provider. A copy keeps the caller's bytes for the next pass.
    const DWORD importError = GetLastError();
    BinaryData rawKey(wrappedKey);
    // A copy that ran out of memory shows as a differing length.
    if (rawKey.Length() != wrappedKey.Length()) {
      LogError(kMsgNoMemory);
      return streaming ? ERROR_NOT_ENOUGH_MEMORY : KVARCHIVE_E_NO_MEMORY;
    }
    DWORD length = rawKey.Length();
    // Decrypts in place and drops the padding, e.g. 256 bytes down to a 32-byte key; hence the new
    // length below.
    if (!CryptDecrypt(exchange.get(), 0, TRUE, 0, rawKey.Data(), &length)) {
      const DWORD error = GetLastError();
      LogForReader(reader, kMsgDecryptChunk, kMsgSyncDecryptKey, error);
      return error;
    }
    rawKey.SetLength(length);
    ContextHandle symmetric;
    bool substitute = false;
    if (!OpenMakerProviderContext(kKorvaldSymmetricProviderName, kKorvaldSymmetricProviderType, symmetric.out(),
                                  &substitute)) {
      const DWORD error = GetLastError();
      LogError(kMsgNoSymmetricProvider);
      return error;
    }
    // The Microsoft provider in its place takes raw key bytes only as a PLAINTEXTKEYBLOB.
    const BOOL built = substitute ? BuildPlainTextKeyBlob(rawKey.Data(), rawKey.Length(), dek.algId, blob)
                                  : BuildSimpleBlob(rawKey.Data(), rawKey.Length(), dek.algId, 0, blob);
    if (!built) {
      return streaming ? importError : KVARCHIVE_E_NO_MEMORY;
    }
    const BOOL ok = CryptImportKey(symmetric.get(), blob.Data(), blob.Length(), 0, 0, imported.out());
    // Read before the wipes, which could disturb the last error. Both plain copies are cleared
    // whether or not the import worked.
    const DWORD error = ok ? 0 : GetLastError();
    blob.Wipe();
    rawKey.Wipe();
    if (!ok) {
      LogForReader(reader, kMsgImportSymmetric, kMsgSyncImportSymmetric, error);
      return error;
    }
    // symmetric drops its reference at the end of this block; the added one keeps the provider
    // open for the key.
    if (!CryptContextAddRef(symmetric.get(), nullptr, 0)) return GetLastError();
    holder = symmetric.get();
  }

  DWORD error = 0;
  // CryptSetKeyParam is given no length for KP_IV and reads one cipher block, so dek.iv must hold
  // at least that, 16 bytes for AES. A failure here skips the RC2 step.
  if (dek.iv != nullptr && dek.ivLength != 0 && !CryptSetKeyParam(imported.get(), KP_IV, dek.iv, 0)) {
    error = GetLastError();
    LogForReader(reader, kMsgSetIv, kMsgApplyKeyParam, error);
  } else if (dek.algId == CALG_RC2 && !CryptSetKeyParam(imported.get(), KP_EFFECTIVE_KEYLEN,
                                                        reinterpret_cast<const BYTE*>(&dek.effectiveBits), 0)) {
    error = GetLastError();
    LogError(kMsgApplyKeyParam);
  }
  if (error != 0) {
    CryptReleaseContext(holder, 0);
    return error;
  }
  *keyContext = holder;
  *key = imported.Release();
  return 0;
}

}  // namespace

DWORD WrapSessionKey(LocalString& valueLines, PCERT_PUBLIC_KEY_INFO recipientKey, HCRYPTPROV sessionContext,
                     HCRYPTKEY sessionKey) {
  KeyHandle publicKey;
  if (!CryptImportPublicKeyInfo(sessionContext, kCertEncoding, recipientKey, publicKey.out())) {
    // Every import failure comes here, whatever its cause; its error is the result if the default
    // provider cannot be opened or refuses the key too.
    return WrapThroughDefaultProvider(valueLines, recipientKey, sessionKey, GetLastError());
  }
  BinaryData cipherText;
  if (DWORD error = ExportKeyBytes(sessionKey, publicKey.get(), cipherText)) return error;
  return AppendWrappedKey(valueLines, cipherText);
}

DWORD UnwrapSessionKey(PCCERT_CONTEXT certificate, BOOL silent, const BinaryData& wrappedKey, const DekParameters& dek,
                       ContextCache* cache, HCRYPTPROV* keyContext, HCRYPTKEY* key) {
  *keyContext = 0;
  *key = 0;
  if (certificate == nullptr || certificate->pCertInfo == nullptr) return KVARCHIVE_E_UNWRAP_KEY;
  const ContextCacheKey cacheKey = CacheKeyOf(*certificate->pCertInfo);
  HCRYPTPROV context = 0;
  DWORD keySpec = 0;
  // A context found in the cache stays the cache's and is not released below.
  const bool cached = cache != nullptr && cache->FindContext(cacheKey, &context, &keySpec);
  if (!cached && !AcquireCertificateContext(certificate, silent ? CRYPT_SILENT : 0, &context, &keySpec)) {
    if (!silent) LogError(kMsgKeyContext);
    return KVARCHIVE_E_UNWRAP_KEY;
  }
  const DWORD error = ImportSessionKey(context, wrappedKey, dek, Reader::kStreaming, keyContext, key);
  if (!cached) {
    // On success the cache keeps the context it was given; the caller's reference is its own.
    if (error != 0 || cache == nullptr || !cache->AddContext(context, cacheKey, keySpec)) {
      CryptReleaseContext(context, 0);
    }
  }
  return error;
}

DWORD UnwrapSessionKey(HCRYPTPROV privateContext, const BinaryData& wrappedKey, const DekParameters& dek,
                       HCRYPTPROV* keyContext, HCRYPTKEY* key) {
  *keyContext = 0;
  *key = 0;
  return ImportSessionKey(privateContext, wrappedKey, dek, Reader::kSynchronous, keyContext, key);
}

}  // namespace kv
