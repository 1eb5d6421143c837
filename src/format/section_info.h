// SectionInfo: the synchronous reader's record of one file section. The header block's parser
// creates it and sets the kind and compressed flag; the framing fills the rest from the section
// header line (ParseSectionHeader) and the information record (DecodeSectionInfo).
#ifndef KVARCHIV_FORMAT_SECTION_INFO_H_
#define KVARCHIV_FORMAT_SECTION_INFO_H_

#include <cstdint>

#include "base/binary_data.h"

namespace kv {

// Protection kinds of a section, as the header parser records them.
constexpr int32_t kSectionEncrypted = 0;
constexpr int32_t kSectionSignedOnly = 1;
constexpr int32_t kSectionEncryptedSigned = 2;

struct SectionInfo {
  // F2 of the section header line.
  uint32_t total = 0;
  // F3: length in bytes of the header block.
  uint32_t headerLength = 0;
  // F4: Base64 characters of the information block.
  uint32_t infoLength = 0;
  // F5: body length, Base64 characters without line ends when armoured, bytes otherwise.
  uint32_t bodyLength = 0;
  // F7: the content CRC of an encrypted-only file; 0 for the other modes and for version "aa".
  uint32_t contentCrc = 0;
  // 1 when the information record's options mark the body as Base64-armoured.
  uint8_t armoured = 0;
  // 1 when the information record carries a timestamp token.
  uint8_t hasToken = 0;
  // 1 when the header says "Compress-Info: CM-1".
  uint8_t compressed = 0;
  // kSectionEncrypted, kSectionSignedOnly or kSectionEncryptedSigned.
  int32_t kind = kSectionEncrypted;
  // The timestamp token's octets, handed out unchanged; empty without one.
  BinaryData token;
};

// Checks and decodes a section header line as read, line end included (SectionHeader::DecodeFrom)
// and stores F2 to F5 and F7 in info. 1, or 0 with message 5 or 6 and error 0xC0ED0002, info unchanged.
int ParseSectionHeader(SectionInfo& info, const char* line);

// Decodes the information block's text (lenient Base64, then the information record) and sets
// armoured, hasToken and token from it: the token is the value of the record's first extension
// 1.2.3.4.9999. 1, or 0 with message 47 and error 0xC0ED0003 for a text or record that does not
// decode, message 55 and 0xC0ED0060 when memory runs out.
int DecodeSectionInfo(SectionInfo& info, BinaryData& text);

}  // namespace kv

#endif  // KVARCHIV_FORMAT_SECTION_INFO_H_
