/*
 * Table-driven 16-bit CRC, least significant bit first; BuildCrcTable must fill the table before
 * UpdateCrc uses it.
 */
#include "format/crc.h"

namespace kv {

void BuildCrcTable(CrcTable& table) {
  for (int i = 0; i < kCrcTableSize; ++i) {
    uint16_t c = static_cast<uint16_t>(i);
    for (int bit = 0; bit < 8; ++bit) {
      c = (c & 1) ? static_cast<uint16_t>((c >> 1) ^ kCrcPolynomial) : static_cast<uint16_t>(c >> 1);
    }
    table[i] = c;
  }
}

void UpdateCrc(const CrcTable& table, uint16_t& crc, const void* bytes, uint32_t n) {
  const auto* in = static_cast<const uint8_t*>(bytes);
  // The value carries over between calls, so data may arrive in pieces.
  uint16_t c = crc;
  for (uint32_t i = 0; i < n; ++i) c = table[(c ^ in[i]) & 0xFF] ^ (c >> 8);
  crc = c;
}

}  // namespace kv
