// CryptExportKey and CryptImportKey: SIMPLEBLOB (a session key wrapped under RSA, or in the clear
// where the provider allows it), PUBLICKEYBLOB and PRIVATEKEYBLOB; PLAINTEXTKEYBLOB imports.
#include <cstring>
#include <memory>
#include <vector>

#include "crypto/algorithms.h"
#include "crypto/api_call.h"
#include "crypto/blob_layout.h"
#include "crypto/provider_context.h"
#include "crypto/rsa_blobs.h"
#include "crypto/rsa_key.h"
#include "crypto/rsa_operations.h"
#include "crypto/session_key_object.h"

namespace kvplatform::crypto {
namespace {

// Turns live key handles into CryptoAPI blobs and blobs back into handles. Export and Import make
// the checks shared by the blob types, then switch on the type to a helper that knows one layout.
// The import helpers check the blob, build the key object and write *key as their last step, so a
// refused blob yields no handle. Session keys can travel both ways, wrapped or, where the provider
// allows it, in the clear; a private RSA pair can be imported but not exported.
constexpr DWORD kImportFlags = CRYPT_EXPORTABLE | CRYPT_USER_PROTECTED | CRYPT_NO_SALT;

DWORD ExportSimpleBlob(SessionKey& key, const std::shared_ptr<KeyObject>& exchange, BYTE* data, DWORD* data_bytes) {
  // Checked before anything else, so even a size query on a key made without CRYPT_EXPORTABLE
  // fails.
  if (!key.exportable()) return NTE_BAD_KEY_STATE;
  RsaKey* wrapping = nullptr;
  if (exchange != nullptr) {
    // The cast below is valid only because the kind has been compared first.
    if (exchange->kind() != RsaKey::kKind) return NTE_BAD_KEY;
    wrapping = static_cast<RsaKey*>(exchange.get());
  } else if (!key.context().provider().clear_simple_blobs) {
    return NTE_NO_KEY;
  }
  SecureBytes raw = key.KeyBytes();
  // An RSA result is as long as the modulus, whatever the session key's length: a 16-byte key
  // takes 256 bytes after the header under a 2048-bit key, but 16 in the clear. The copies below
  // rely on this size having been checked against the caller's buffer.
  const DWORD size =
      static_cast<DWORD>(kSimpleBlobHeaderBytes + (wrapping != nullptr ? wrapping->modulus_bytes() : raw.size()));
  // A null buffer is a size query: it succeeds and reports the full blob size, so the caller can
  // allocate and call again.
  if (data == nullptr) {
    *data_bytes = size;
    return 0;
  }
  // A short buffer also learns the needed size, and nothing has been written to data yet.
  if (*data_bytes < size) {
    *data_bytes = size;
    return ERROR_MORE_DATA;
  }
  StoreBlobHeader(data, SIMPLEBLOB, key.cipher().id);
  // The word after the common header names the wrapping algorithm; 0 marks a clear key, and
  // ImportSimpleBlob insists on the same two values.
  StoreLe32(data + kBlobHeaderBytes, wrapping != nullptr ? CALG_RSA_KEYX : 0);
  if (wrapping != nullptr) {
    std::vector<uint8_t> wrapped;
    if (DWORD error = RsaEncrypt(wrapping->pkey(), raw.data(), raw.size(), &wrapped)) return error;
    // CryptoAPI stores RSA results least significant byte first, so the bytes are turned round
    // here and turned back on import before decryption.
    ReverseBytes(wrapped.data(), wrapped.size());
    std::memcpy(data + kSimpleBlobHeaderBytes, wrapped.data(), wrapped.size());
  } else {
    std::memcpy(data + kSimpleBlobHeaderBytes, raw.data(), raw.size());
  }
  *data_bytes = size;
  return 0;
}

DWORD Export(HCRYPTKEY handle, HCRYPTKEY exchange_handle, DWORD type, DWORD flags, BYTE* data, DWORD* data_bytes) {
  // The shared pointer keeps the key alive through the export even if another thread destroys its
  // handle meanwhile.
  std::shared_ptr<KeyObject> key = FindKey(handle);
  if (key == nullptr) return NTE_BAD_KEY;
  std::shared_ptr<KeyObject> exchange;
  // Handle 0 means no exchange key; any other value must name a live key.
  if (exchange_handle != 0 && (exchange = FindKey(exchange_handle)) == nullptr) return NTE_BAD_KEY;
  if (data_bytes == nullptr) return ERROR_INVALID_PARAMETER;
  if (flags != 0) return NTE_BAD_FLAGS;
  switch (type) {
    case SIMPLEBLOB:
      if (key->kind() != SessionKey::kKind) return NTE_BAD_KEY;
      return ExportSimpleBlob(static_cast<SessionKey&>(*key), exchange, data, data_bytes);
    case PUBLICKEYBLOB: {
      // A public key is not wrapped, so passing an exchange key is an error rather than being
      // ignored.
      if (key->kind() != RsaKey::kKind || exchange != nullptr) return NTE_BAD_KEY;
      auto& rsa = static_cast<RsaKey&>(*key);
      std::vector<uint8_t> blob;
      if (DWORD error = WritePublicKeyBlob(rsa.pkey(), rsa.algorithm(), &blob)) return error;
      return CopyOut(blob.data(), static_cast<DWORD>(blob.size()), data, data_bytes);
    }
    case PRIVATEKEYBLOB:
      // Key pairs stay inside the provider.
      return key->kind() == RsaKey::kKind ? NTE_BAD_KEY_STATE : NTE_BAD_KEY;
    default:
      return NTE_BAD_TYPE;
  }
}

// Recovers the raw session key, by RSA decryption or straight from the body, and then applies the
// same length limits to both before making the key object.
DWORD ImportSimpleBlob(const std::shared_ptr<ProviderContext>& context, const BYTE* data, DWORD data_bytes,
                       HCRYPTKEY exchange_handle, DWORD flags, HCRYPTKEY* key) {
  // Import has checked only the common header; the exchange algorithm read below lies past it, and
  // the subtraction for body_bytes would wrap on a shorter blob.
  if (data_bytes < kSimpleBlobHeaderBytes) return NTE_BAD_DATA;
  const ALG_ID algorithm = LoadLe32(data + 4);
  const ALG_ID exchange_algorithm = LoadLe32(data + kBlobHeaderBytes);
  const CipherAlgorithm* cipher = FindCipherAlgorithm(algorithm);
  // An unknown cipher leaves offer null as well, so the single test below also guards the later
  // uses of cipher.
  const AlgorithmOffer* offer = cipher != nullptr ? FindOffer(context->provider(), algorithm) : nullptr;
  if (offer == nullptr) return NTE_BAD_ALGID;
  const BYTE* body = data + kSimpleBlobHeaderBytes;
  const size_t body_bytes = data_bytes - kSimpleBlobHeaderBytes;

  SecureBytes raw;
  if (exchange_handle != 0) {
    std::shared_ptr<RsaKey> exchange = FindKeyOf<RsaKey>(exchange_handle);
    // Unwrapping needs the private half; a session key given as the exchange key fails here too,
    // because FindKeyOf returns null for another kind.
    if (exchange == nullptr || !exchange->has_private()) return NTE_BAD_KEY;
    if (exchange_algorithm != CALG_RSA_KEYX) return NTE_BAD_ALGID;
    // The caller's blob is const, so the bytes are reversed in a copy.
    std::vector<uint8_t> wrapped(body, body + body_bytes);
    ReverseBytes(wrapped.data(), wrapped.size());
    if (DWORD error = RsaDecrypt(exchange->pkey(), wrapped.data(), wrapped.size(), &raw)) return error;
  } else {
    // A clear key needs both the provider's permission and a zero exchange field, so a wrapped
    // blob passed without its exchange key is not mistaken for raw key bytes.
    if (!context->provider().clear_simple_blobs || exchange_algorithm != 0) return NTE_NO_KEY;
    raw.Assign(body, body_bytes);
  }
  // The cipher's limits count bytes and the offer's counts bits, with 0 for no extra limit. With
  // max_key_bits 128, 16 bytes pass and 17 bytes (136 bits) are refused.
  if (raw.size() < cipher->min_key_bytes || raw.size() > cipher->max_key_bytes ||
      (offer->max_key_bits != 0 && raw.size() * 8 > offer->max_key_bits)) {
    return NTE_BAD_DATA;
  }
  std::shared_ptr<SessionKey> made;
  if (DWORD error =
          SessionKey::Make(context, *cipher, raw.data(), raw.size(), (flags & CRYPT_EXPORTABLE) != 0, &made)) {
    return error;
  }
  *key = AddKey(std::move(made));
  return 0;
}

// A raw session key after the header and its length in bytes, as the Microsoft providers take it.
DWORD ImportPlainTextBlob(const std::shared_ptr<ProviderContext>& context, const BYTE* data, DWORD data_bytes,
                          HCRYPTKEY exchange_handle, DWORD flags, HCRYPTKEY* key) {
  // A provider without this blob type answers as it would for an unknown type.
  if (!context->provider().plain_text_key_blobs) return NTE_BAD_TYPE;
  if (exchange_handle != 0) return NTE_BAD_KEY;
  // Covers the length word as well, so that it can be read and the subtraction below cannot wrap.
  if (data_bytes < kBlobHeaderBytes + 4) return NTE_BAD_DATA;
  const ALG_ID algorithm = LoadLe32(data + 4);
  const CipherAlgorithm* cipher = FindCipherAlgorithm(algorithm);
  const AlgorithmOffer* offer = cipher != nullptr ? FindOffer(context->provider(), algorithm) : nullptr;
  if (offer == nullptr) return NTE_BAD_ALGID;
  const DWORD length = LoadLe32(data + kBlobHeaderBytes);
  // The stated length must match the bytes present exactly: 16 fits only a blob with 16 bytes
  // after the length word. The cipher's limit is tested before the offer's, so length * 8 is
  // worked out only for a length within max_key_bytes.
  if (length != data_bytes - kBlobHeaderBytes - 4 || length < cipher->min_key_bytes || length > cipher->max_key_bytes ||
      (offer->max_key_bits != 0 && length * 8 > offer->max_key_bits)) {
    return NTE_BAD_DATA;
  }
  std::shared_ptr<SessionKey> made;
  if (DWORD error = SessionKey::Make(context, *cipher, data + kBlobHeaderBytes + 4, length,
                                     (flags & CRYPT_EXPORTABLE) != 0, &made)) {
    return error;
  }
  *key = AddKey(std::move(made));
  return 0;
}

// Takes public and private blobs alike; with_private decides what ReadRsaKeyBlob must find and
// whether the pair also becomes the context's own key.
DWORD ImportRsaBlob(const std::shared_ptr<ProviderContext>& context, const BYTE* data, DWORD data_bytes,
                    HCRYPTKEY exchange_handle, bool with_private, HCRYPTKEY* key) {
  if (exchange_handle != 0) return NTE_BAD_KEY;  // encrypted private blobs are not taken
  const ALG_ID algorithm = LoadLe32(data + 4);
  if (!IsRsaAlgorithm(algorithm) || FindOffer(context->provider(), algorithm) == nullptr) return NTE_BAD_ALGID;
  PKey rsa;
  if (DWORD error = ReadRsaKeyBlob(data, data_bytes, with_private, &rsa)) return error;
  if (with_private) {
    // Runs before a handle exists, so if the container cannot keep the pair the import fails as a
    // whole. A CALG_RSA_SIGN blob fills the AT_SIGNATURE slot, any other RSA algorithm the
    // AT_KEYEXCHANGE slot, replacing the pair held there.
    if (DWORD error = context->SetUserKey(algorithm == CALG_RSA_SIGN ? AT_SIGNATURE : AT_KEYEXCHANGE, rsa)) {
      return error;
    }
  }
  *key = AddKey(std::make_shared<RsaKey>(context, std::move(rsa), algorithm, with_private));
  return 0;
}

DWORD Import(HCRYPTPROV context_handle, const BYTE* data, DWORD data_bytes, HCRYPTKEY exchange_handle, DWORD flags,
             HCRYPTKEY* key) {
  std::shared_ptr<ProviderContext> context = FindContext(context_handle);
  if (context == nullptr) return ERROR_INVALID_HANDLE;
  if (data == nullptr || key == nullptr) return ERROR_INVALID_PARAMETER;
  if ((flags & ~kImportFlags) != 0) return NTE_BAD_FLAGS;
  // Must precede the reads of the version, type and algorithm, which all lie in this header.
  if (data_bytes < kBlobHeaderBytes) return NTE_BAD_DATA;
  if (data[1] != CUR_BLOB_VERSION) return NTE_BAD_VER;
  switch (data[0]) {
    case SIMPLEBLOB:
      return ImportSimpleBlob(context, data, data_bytes, exchange_handle, flags, key);
    case PLAINTEXTKEYBLOB:
      return ImportPlainTextBlob(context, data, data_bytes, exchange_handle, flags, key);
    case PUBLICKEYBLOB:
      return ImportRsaBlob(context, data, data_bytes, exchange_handle, false, key);
    case PRIVATEKEYBLOB:
      return ImportRsaBlob(context, data, data_bytes, exchange_handle, true, key);
    default:
      return NTE_BAD_TYPE;
  }
}

}  // namespace
}  // namespace kvplatform::crypto

using namespace kvplatform::crypto;

extern "C" {

BOOL WINAPI CryptExportKey(HCRYPTKEY key, HCRYPTKEY exchange_key, DWORD blob_type, DWORD flags, BYTE* data,
                           DWORD* data_bytes) {
  // The lambda returns 0 or a Windows error code, from which CryptCall makes the BOOL result.
  return CryptCall(Operation::kExportKey,
                   [&] { return Export(key, exchange_key, blob_type, flags, data, data_bytes); });
}

BOOL WINAPI CryptImportKey(HCRYPTPROV context, const BYTE* data, DWORD data_bytes, HCRYPTKEY exchange_key, DWORD flags,
                           HCRYPTKEY* key) {
  return CryptCall(Operation::kImportKey, [&] { return Import(context, data, data_bytes, exchange_key, flags, key); });
}

}  // extern "C"
