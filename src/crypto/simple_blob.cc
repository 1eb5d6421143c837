/*
 * Lays out key blobs for CryptoAPI import: a fixed header, then the key bytes.
 * BuildPlainTextKeyBlob lets BuildSimpleBlob check, allocate and fill, then rewrites the header
 * fields that differ.
 */
#include "crypto/simple_blob.h"

namespace kv {
namespace {

void StoreLittleEndian(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

BOOL BuildSimpleBlob(const uint8_t* keyBytes, uint32_t count, ALG_ID sessionAlgId, ALG_ID exchangeAlgId,
                     BinaryData& out) {
  if (keyBytes == nullptr || count == 0 || sessionAlgId == 0) return FALSE;
  // Compared by subtraction, so that adding the header to a huge count cannot wrap round. Up to
  // here out is untouched.
  if (count > BinaryData::kMaxLength - kSimpleBlobHeaderBytes) return FALSE;
  uint8_t header[kSimpleBlobHeaderBytes] = {SIMPLEBLOB, CUR_BLOB_VERSION, 0, 0};
  StoreLittleEndian(header + 4, sessionAlgId);
  StoreLittleEndian(header + 8, exchangeAlgId);
  out.SetLength(0);
  if (!out.SetLength(kSimpleBlobHeaderBytes + count)) return FALSE;
  for (uint32_t i = 0; i < kSimpleBlobHeaderBytes; ++i) out.Data()[i] = header[i];
  for (uint32_t i = 0; i < count; ++i) out.Data()[kSimpleBlobHeaderBytes + i] = keyBytes[i];
  return TRUE;
}

BOOL BuildPlainTextKeyBlob(const uint8_t* keyBytes, uint32_t count, ALG_ID sessionAlgId, BinaryData& out) {
  if (!BuildSimpleBlob(keyBytes, count, sessionAlgId, 0, out)) return FALSE;
  out.Data()[0] = PLAINTEXTKEYBLOB;
  // The key length replaces the exchange ALG_ID: 16 key bytes store 10 00 00 00 at offset 8 of a
  // 28-byte blob.
  StoreLittleEndian(out.Data() + 8, count);
  return TRUE;
}

}  // namespace kv
