// SectionHeader: the line after a file section's start marker. Two version letters, then packed
// numbers: F1 the complement of F2 + F3 + F4 + F5, F2 = F3 + F4 + F5 + 20, F3 the header block's
// length in bytes, F4 the information block's Base64 characters, F5 the body length, F6 the line
// checksum of the information block and, from version "ab" on, F7 the content CRC of an
// encrypted-only file.
#ifndef KVARCHIV_FORMAT_SECTION_HEADER_H_
#define KVARCHIV_FORMAT_SECTION_HEADER_H_

#include <cstdint>

#include "base/binary_data.h"
#include "format/packed_number.h"

namespace kv {

class SectionHeader {
 public:
  // The version the writer writes.
  static constexpr char kVersion[] = "ac";
  // The oldest version readers accept, and the first that carries F7.
  static constexpr char kOldestVersion[] = "aa";
  static constexpr char kFirstVersionWithCrc[] = "ab";
  // Version letters (2) and seven packed numbers: 2 + 7 x 8 = 58 characters.
  static constexpr uint32_t kEncodedLength = 2 + 7 * kPackedNumberLength;
  // A version "aa" line ends after F6: 2 + 6 x 8 = 50 characters.
  static constexpr uint32_t kEncodedLengthWithoutCrc = 2 + 6 * kPackedNumberLength;
  // What F2 counts beyond the three lengths.
  static constexpr uint32_t kTotalExtra = 20;

  // Version "ac", all lengths 0.
  SectionHeader();

  // Sets F3, F4 and F5, and with them F2 and F1.
  void SetLengths(uint32_t headerLength, uint32_t infoLength, uint32_t bodyLength);
  // Sets F6.
  void SetInfoChecksum(int32_t checksum) { infoChecksum_ = static_cast<uint32_t>(checksum); }
  // Sets F7, stored zero-extended.
  void SetContentCrc(uint16_t crc) { contentCrc_ = crc; }

  // The version letters, zero-terminated.
  const char* Version() const { return version_; }
  // F1: the complement of the sum of F2 to F5 (modulo 2^32), as written or read.
  uint32_t Complement() const { return complement_; }
  // F2: F3 + F4 + F5 + 20, as written or read.
  uint32_t Total() const { return total_; }
  // F3: length in bytes of the header block, line ends included.
  uint32_t HeaderLength() const { return headerLength_; }
  // F4: Base64 characters of the information block, line ends not counted.
  uint32_t InfoLength() const { return infoLength_; }
  // F5: the body length, Base64 characters without line ends when armoured, bytes otherwise.
  uint32_t BodyLength() const { return bodyLength_; }
  // F6: line checksum of the information block's characters (readers do not use it).
  uint32_t InfoChecksum() const { return infoChecksum_; }
  // F7: the content CRC; 0 for a version "aa" line.
  uint32_t ContentCrc() const { return contentCrc_; }

  // Appends the kEncodedLength characters of the line, without line end, to dst. 1, or 0 with dst
  // unchanged when memory runs out (message 55, ERROR_NOT_ENOUGH_MEMORY).
  int EncodeTo(BinaryData& dst) const;

  // Checks and reads a line of length characters (its line end may follow). The version must be
  // "aa", "ab" or "ac" exactly, else message 5; F1 must be the complement of F2 + F3 + F4 + F5,
  // else message 6; both failures give 0 with error 0xC0ED0002 and leave the fields unchanged.
  // Fields that lie beyond a short line read as 0. 1 on success.
  int DecodeFrom(const char* line, uint32_t length);

 private:
  char version_[3];
  uint32_t complement_;
  uint32_t total_;
  uint32_t headerLength_;
  uint32_t infoLength_;
  uint32_t bodyLength_;
  uint32_t infoChecksum_;
  uint32_t contentCrc_;
};

}  // namespace kv

#endif  // KVARCHIV_FORMAT_SECTION_HEADER_H_
