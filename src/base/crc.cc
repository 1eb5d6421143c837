#include "base/crc.h"

#include <cstring>

namespace kv {

namespace {

// Slicing tables: entry k of byte value i is the CRC of i followed by k zero bytes, so sixteen
// bytes fold into the CRC with sixteen lookups instead of sixteen dependent steps. Only the first
// two lookups of a step depend on the CRC so far; the other fourteen overlap with them.
constexpr int kSlices = 16;
struct SlicingTables {
  uint16_t slice[kSlices][kCrcTableSize];
};

constexpr SlicingTables MakeSlicingTables() {
  SlicingTables t{};
  for (int i = 0; i < kCrcTableSize; ++i) {
    uint16_t c = static_cast<uint16_t>(i);
    for (int bit = 0; bit < 8; ++bit) {
      c = (c & 1) ? static_cast<uint16_t>((c >> 1) ^ kCrcPolynomial) : static_cast<uint16_t>(c >> 1);
    }
    t.slice[0][i] = c;
  }
  for (int k = 1; k < kSlices; ++k) {
    for (int i = 0; i < kCrcTableSize; ++i) {
      const uint16_t previous = t.slice[k - 1][i];
      t.slice[k][i] = static_cast<uint16_t>((previous >> 8) ^ t.slice[0][previous & 0xFF]);
    }
  }
  return t;
}

constexpr SlicingTables kSlicing = MakeSlicingTables();

}  // namespace

void BuildCrcTable(CrcTable& table) { std::memcpy(table, kSlicing.slice[0], sizeof(CrcTable)); }

void UpdateCrc(const CrcTable& table, uint16_t& crc, const void* bytes, uint32_t n) {
  const auto* in = static_cast<const uint8_t*>(bytes);
  uint16_t c = crc;
  const auto& s = kSlicing.slice;
  while (n >= kSlices) {
    const uint16_t rest = static_cast<uint16_t>(((s[13][in[2]] ^ s[12][in[3]]) ^ (s[11][in[4]] ^ s[10][in[5]])) ^
                                                ((s[9][in[6]] ^ s[8][in[7]]) ^ (s[7][in[8]] ^ s[6][in[9]])) ^
                                                ((s[5][in[10]] ^ s[4][in[11]]) ^ (s[3][in[12]] ^ s[2][in[13]])) ^
                                                (s[1][in[14]] ^ s[0][in[15]]));
    c = static_cast<uint16_t>(s[15][(in[0] ^ c) & 0xFF] ^ s[14][(in[1] ^ (c >> 8)) & 0xFF] ^ rest);
    in += kSlices;
    n -= kSlices;
  }
  for (uint32_t i = 0; i < n; ++i) c = table[(c ^ in[i]) & 0xFF] ^ (c >> 8);
  crc = c;
}

}  // namespace kv
