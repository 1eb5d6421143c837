/*
 * Keeps a bit string's exact length in the low three bits of its flags, which SetBitString writes
 * and BitStringBitCount reads back.
 */
#include "asn1/bit_string.h"

namespace kv {

namespace {
// Where the run time keeps a BIT STRING's unused-bit count, and the flag that makes it use it.
constexpr long kUnusedBitsMask = 0x07;
constexpr long kBitsLeftFlags = ASN1_STRING_FLAG_BITS_LEFT | kUnusedBitsMask;
}  // namespace

int SetBitString(ASN1_BIT_STRING* bits, const uint8_t* octets, uint32_t bitCount) {
  const uint32_t count = bitCount / 8 + (bitCount % 8 != 0 ? 1 : 0);
  if (count > 0 && octets == nullptr) return 0;
  if (!ASN1_BIT_STRING_set(bits, const_cast<uint8_t*>(octets), static_cast<int>(count))) return 0;
  // For 12 bits, 2 octets leave 16 - 12 = 4 unused, so the mask becomes 0xF0 and clears the last
  // octet's low four bits.
  const long unused = static_cast<long>(count * 8 - bitCount);
  bits->flags = (bits->flags & ~kBitsLeftFlags) | ASN1_STRING_FLAG_BITS_LEFT | unused;
  if (count > 0) bits->data[count - 1] &= static_cast<uint8_t>(0xFF << unused);
  return 1;
}

uint32_t BitStringBitCount(const ASN1_BIT_STRING* bits) {
  const uint32_t octets = static_cast<uint32_t>(ASN1_STRING_length(bits));
  if (octets == 0) return 0;
  // Without the flag the low bits are no count, so the last octet counts in full.
  const uint32_t unused = (bits->flags & ASN1_STRING_FLAG_BITS_LEFT) ? (bits->flags & kUnusedBitsMask) : 0;
  return octets * 8 - unused;
}

uint8_t BitStringFirstOctet(const ASN1_BIT_STRING* bits) {
  return ASN1_STRING_length(bits) > 0 ? ASN1_STRING_get0_data(bits)[0] : 0;
}

}  // namespace kv
