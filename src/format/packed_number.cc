/*
 * Converts between a 32-bit value and its Base64 field, going through network byte order so that
 * the text does not depend on the host.
 */
#include "format/packed_number.h"

#include <cstring>

#include "base/win.h"
#include "base/base64.h"
#include "base/log_messages.h"

namespace kv {
namespace {

// Log message: memory exhausted.

// Bytes of the 32-bit value a packed number carries.
constexpr uint32_t kPackedBytes = 4;

}  // namespace

int EncodePackedNumber(uint32_t value, BinaryData& dst) {
  const uint32_t network = htonl(value);
  ArcBinaryData text;
  const uint32_t old = dst.Length();
  // The text is encoded into a temporary first, so dst grows only once the encoding has succeeded.
  if (EncodeBase64(&network, kPackedBytes, text) != kPackedNumberLength || !dst.SetLength(old + kPackedNumberLength)) {
    KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, kMsgNoMemory);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  std::memcpy(dst.Data() + old, text.Data(), kPackedNumberLength);
  return 1;
}

uint32_t DecodePackedNumber(BinaryData& piece) {
  piece.DecodeBase64InPlace();
  // Zeroed because fewer than four bytes may follow: 01 02 alone reads as 0x01020000.
  uint8_t bytes[kPackedBytes] = {};
  const uint32_t n = piece.Length() < kPackedBytes ? piece.Length() : kPackedBytes;
  if (n > 0) std::memcpy(bytes, piece.Data(), n);
  uint32_t network;
  std::memcpy(&network, bytes, kPackedBytes);
  return ntohl(network);
}

}  // namespace kv
