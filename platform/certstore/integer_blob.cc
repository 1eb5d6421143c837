/*
 * Compares blobs in two ways, as plain bytes or as little-endian integers whose redundant top
 * bytes are first trimmed by Significant.
 */
#include "certstore/integer_blob.h"

#include <cstring>

namespace kvplatform::certstore {
namespace {

// Trimming only shortens the count and leaves the bytes alone: 05 00 counts as 1, FE FF FF also as
// 1, and zero as 0.
DWORD Significant(const CRYPT_INTEGER_BLOB& blob) {
  if (blob.pbData == nullptr) return 0;
  DWORD length = blob.cbData;
  while (length > 0 && blob.pbData[length - 1] == 0x00) --length;
  while (length > 1 && blob.pbData[length - 1] == 0xFF && (blob.pbData[length - 2] & 0x80) != 0) --length;
  return length;
}

}  // namespace

bool SameInteger(const CRYPT_INTEGER_BLOB& a, const CRYPT_INTEGER_BLOB& b) {
  const DWORD length = Significant(a);
  return length == Significant(b) && (length == 0 || std::memcmp(a.pbData, b.pbData, length) == 0);
}

bool SameBytes(const CRYPT_DATA_BLOB& a, const CRYPT_DATA_BLOB& b) {
  if (a.cbData != b.cbData) return false;
  if (a.cbData == 0) return true;
  return a.pbData != nullptr && b.pbData != nullptr && std::memcmp(a.pbData, b.pbData, a.cbData) == 0;
}

}  // namespace kvplatform::certstore
