// Digest and signature algorithm names of MIC-Info and the identifiers they stand for.
#ifndef KVARCHIV_CRYPTO_HASH_NAMES_H_
#define KVARCHIV_CRYPTO_HASH_NAMES_H_

#include "base/win.h"

namespace kv {

// What HashAlgorithmFromName gives for a name it does not know (and for the empty text).
constexpr ALG_ID kUnknownHashAlgorithm = 255;
// What MicHashFromName gives for a name it does not know (-1).
constexpr ALG_ID kUnknownMicHash = 0xFFFFFFFFu;

// The identifier the archive engine reports for a MIC-Info digest or signature name, compared
// exactly: "SHA" and "SHA1" 0x8004, "MD2" 0x8001, "MD4" 0x8002, "MD5" 0x8003, "RSA" 0x2400, else 255.
ALG_ID HashAlgorithmFromName(const char* name);

// The digest the streaming reader computes for a MIC-Info hash name, ignoring case: "MD2",
// "MD5", "SHA1", "SHA256"; any other name (or null) kUnknownMicHash.
ALG_ID MicHashFromName(const char* name);

}  // namespace kv

#endif  // KVARCHIV_CRYPTO_HASH_NAMES_H_
