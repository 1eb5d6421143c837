// The 16-bit CRC of file contents that the section header line carries for encrypted-only files.
#ifndef KVARCHIV_BASE_CRC_H_
#define KVARCHIV_BASE_CRC_H_

#include <cstdint>

namespace kv {

// Reflected polynomial constant; 0x8404, not CCITT's 0x8408: stored archives depend on it.
constexpr uint16_t kCrcPolynomial = 0x8404;
// Entries of a CRC table, one per byte value.
constexpr int kCrcTableSize = 256;
// A CRC table, built once by each object that computes checksums.
using CrcTable = uint16_t[kCrcTableSize];

// Fills the table: entry 1 is 0x4B4A, 128 is 0x8404, 255 is 0xC13E.
void BuildCrcTable(CrcTable& table);

// Runs the CRC over n bytes: crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8), sixteen bytes at a time
// where it can. The table is one BuildCrcTable filled. Start at 0 and carry crc across calls; there
// is no final inversion. "abc" from 0 gives 0xE181.
void UpdateCrc(const CrcTable& table, uint16_t& crc, const void* bytes, uint32_t n);

}  // namespace kv

#endif  // KVARCHIV_BASE_CRC_H_
