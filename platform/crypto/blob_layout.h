// Byte layout of CryptoAPI key blobs: little-endian fields behind an 8-byte BLOBHEADER.
#ifndef KVPLATFORM_CRYPTO_BLOB_LAYOUT_H_
#define KVPLATFORM_CRYPTO_BLOB_LAYOUT_H_

#include <cstddef>
#include <cstdint>

#include "kvarchiv/platform/wincrypt.h"

namespace kvplatform::crypto {

// bType, bVersion, two reserved bytes, aiKeyAlg.
constexpr size_t kBlobHeaderBytes = 8;
// A SIMPLEBLOB's header and the ALG_ID of its exchange algorithm.
constexpr size_t kSimpleBlobHeaderBytes = kBlobHeaderBytes + 4;
// RSAPUBKEY: magic, bit length, public exponent.
constexpr size_t kRsaPubKeyBytes = 12;
constexpr DWORD kRsaPublicMagic = 0x31415352;   // "RSA1"
constexpr DWORD kRsaPrivateMagic = 0x32415352;  // "RSA2"

static_assert(sizeof(BLOBHEADER) == kBlobHeaderBytes && sizeof(RSAPUBKEY) == kRsaPubKeyBytes,
              "the blob structures have the Windows layout");

inline DWORD LoadLe32(const uint8_t* at) {
  return static_cast<DWORD>(at[0]) | static_cast<DWORD>(at[1]) << 8 | static_cast<DWORD>(at[2]) << 16 |
         static_cast<DWORD>(at[3]) << 24;
}

inline void StoreLe32(uint8_t* at, DWORD value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
  at[2] = static_cast<uint8_t>(value >> 16);
  at[3] = static_cast<uint8_t>(value >> 24);
}

inline void StoreBlobHeader(uint8_t* at, DWORD type, ALG_ID algorithm) {
  at[0] = static_cast<uint8_t>(type);
  at[1] = CUR_BLOB_VERSION;
  at[2] = 0;
  at[3] = 0;
  StoreLe32(at + 4, algorithm);
}

}  // namespace kvplatform::crypto

#endif  // KVPLATFORM_CRYPTO_BLOB_LAYOUT_H_
