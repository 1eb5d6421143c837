// Recipient key transport: a file's session key wrapped with RSA (PKCS #1 v1.5) under a
// certificate's public key for the "Key-Info:" value, and unwrapped by a reader with the
// certificate's private key into a usable session key.
#ifndef KVARCHIV_CRYPTO_KEY_TRANSPORT_H_
#define KVARCHIV_CRYPTO_KEY_TRANSPORT_H_

#include <cstdint>

#include "base/binary_data.h"
#include "base/local_string.h"
#include "base/win.h"

namespace kv {

class ContextCache;

// The DEK-Info values a reader applies to an unwrapped session key.
struct DekParameters {
  ALG_ID algId;       // the session algorithm
  const uint8_t* iv;  // null or empty: the key keeps its own
  uint32_t ivLength;
  DWORD effectiveBits;  // RC2 only
};

// Appends to valueLines the value lines of the session key wrapped for a certificate's public
// key: the RSA cipher text in big-endian order, Base64, in lines of 64. The key is wrapped in its
// own context; when that context has no RSA, through the machine default PROV_RSA_FULL provider,
// in the same form. 0, 8 without memory (message 55), or the platform's error (75 export,
// 85 encryption, 74 public key refused by the default provider).
DWORD WrapSessionKey(LocalString& valueLines, PCERT_PUBLIC_KEY_INFO recipientKey, HCRYPTPROV sessionContext,
                     HCRYPTKEY sessionKey);

// The streaming reader's unwrap for one candidate certificate: the private-key context comes from
// the cache (when given) or is opened (CRYPT_SILENT when silent); the wrapped key (CryptoAPI order)
// is imported as a SIMPLEBLOB, else decrypted with the exchange key and imported into "Korvald
// Symmetric Cryptographic Provider"; the IV and the RC2 effective length are applied. 0 with
// *keyContext (one reference for the caller) and *key set; else a code, with nothing to release:
// 0xC0ED002B without a context (message 56 when not silent), 8 without memory, or the platform's
// error (messages 92, 89, 91, 83, 66, 90, 70, 60). A context opened here goes to the cache on
// success. The wrapped key is not changed.
DWORD UnwrapSessionKey(PCCERT_CONTEXT certificate, BOOL silent, const BinaryData& wrappedKey, const DekParameters& dek,
                       ContextCache* cache, HCRYPTPROV* keyContext, HCRYPTKEY* key);

// The synchronous reader's unwrap on the private-key context it found for a candidate (which stays
// the caller's): as above from the exchange key on, with that reader's codes and messages
// (0xC0ED002B without an exchange key or blob, 57, 66, 64, 0xC0ED0060, 60).
DWORD UnwrapSessionKey(HCRYPTPROV privateContext, const BinaryData& wrappedKey, const DekParameters& dek,
                       HCRYPTPROV* keyContext, HCRYPTKEY* key);

}  // namespace kv

#endif  // KVARCHIV_CRYPTO_KEY_TRANSPORT_H_
