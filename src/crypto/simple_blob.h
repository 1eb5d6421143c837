// SIMPLEBLOB, the CryptoAPI form in which a session key is imported: a 12-byte header (type,
// version, reserved, the session ALG_ID and the exchange ALG_ID, little-endian) and the key bytes.
#ifndef KVARCHIV_CRYPTO_SIMPLE_BLOB_H_
#define KVARCHIV_CRYPTO_SIMPLE_BLOB_H_

#include <cstdint>

#include "base/binary_data.h"
#include "base/win.h"

namespace kv {

// Bytes of the header in front of the key bytes.
constexpr uint32_t kSimpleBlobHeaderBytes = 12;

// Replaces out with the SIMPLEBLOB of count key bytes: RSA-encrypted ones (exchange CALG_RSA_KEYX,
// least significant byte first) or raw ones (exchange 0). FALSE for null or empty bytes, a session
// ALG_ID of 0, or when memory runs out.
BOOL BuildSimpleBlob(const uint8_t* keyBytes, uint32_t count, ALG_ID sessionAlgId, ALG_ID exchangeAlgId,
                     BinaryData& out);

// Replaces out with the PLAINTEXTKEYBLOB of count raw key bytes: the header of the same size
// (type, version, reserved, the session ALG_ID, the key's length in bytes) and the bytes. The
// Microsoft providers import raw keys only in this form. FALSE as for BuildSimpleBlob.
BOOL BuildPlainTextKeyBlob(const uint8_t* keyBytes, uint32_t count, ALG_ID sessionAlgId, BinaryData& out);

}  // namespace kv

#endif  // KVARCHIV_CRYPTO_SIMPLE_BLOB_H_
