#include "format/section_header.h"

#include <cstring>

#include "base/win.h"
#include "kvarchiv/kvarchiv_codes.h"
#include "base/log_messages.h"

namespace kv {
namespace {

// Letters of the version field.
constexpr uint32_t kVersionLength = 2;

// The packed number of field index (F1 is 0) of the line, decoded leniently. A field cut short by
// the line's end holds only the characters that are there, so nothing past the line is read.
uint32_t FieldOf(const char* line, uint32_t length, int index) {
  const uint32_t pos = kVersionLength + index * kPackedNumberLength;
  if (pos >= length) return 0;
  const uint32_t n = length - pos < kPackedNumberLength ? length - pos : kPackedNumberLength;
  ArcBinaryData piece(line + pos, n);
  return DecodePackedNumber(piece);
}

// Compares two version texts as two unsigned bytes; missing letters compare as 0.
int CompareVersion(const char* a, const char* b) { return std::memcmp(a, b, kVersionLength); }

}  // namespace

SectionHeader::SectionHeader()
    : version_{'a', 'c', 0},
      complement_(0),
      total_(0),
      headerLength_(0),
      infoLength_(0),
      bodyLength_(0),
      infoChecksum_(0),
      contentCrc_(0) {
  SetLengths(0, 0, 0);
}

void SectionHeader::SetLengths(uint32_t headerLength, uint32_t infoLength, uint32_t bodyLength) {
  headerLength_ = headerLength;
  infoLength_ = infoLength;
  bodyLength_ = bodyLength;
  total_ = infoLength + headerLength + bodyLength + kTotalExtra;
  complement_ = ~(total_ + headerLength + infoLength + bodyLength);
}

int SectionHeader::EncodeTo(BinaryData& dst) const {
  const uint32_t old = dst.Length();
  dst.Append(version_);
  if (dst.Length() != old + kVersionLength) {
    KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, kMsgNoMemory);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  const uint32_t fields[] = {complement_, total_, headerLength_, infoLength_, bodyLength_, infoChecksum_, contentCrc_};
  for (uint32_t value : fields) {
    if (!EncodePackedNumber(value, dst)) {
      dst.SetLength(old);
      return 0;
    }
  }
  return 1;
}

int SectionHeader::DecodeFrom(const char* line, uint32_t length) {
  if (line == nullptr) length = 0;
  char version[kVersionLength + 1] = {};
  if (length > 0) std::memcpy(version, line, length < kVersionLength ? length : kVersionLength);
  if (CompareVersion(version, kOldestVersion) < 0 || CompareVersion(version, kVersion) > 0) {
    KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, kMsgBadVersion);
    SetLastError(KVARCHIVE_E_BAD_SECTION_HEADER);
    return 0;
  }
  uint32_t f[7];
  for (int i = 0; i < 6; ++i) f[i] = FieldOf(line, length, i);
  f[6] = CompareVersion(version, kFirstVersionWithCrc) >= 0 ? FieldOf(line, length, 6) : 0;
  // F1 + 1 = -(F2 + F3 + F4 + F5): F1 is the complement of the sum.
  if (f[0] != ~(f[1] + f[2] + f[3] + f[4])) {
    KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, kMsgBadComplement);
    SetLastError(KVARCHIVE_E_BAD_SECTION_HEADER);
    return 0;
  }
  std::memcpy(version_, version, sizeof version);
  complement_ = f[0];
  total_ = f[1];
  headerLength_ = f[2];
  infoLength_ = f[3];
  bodyLength_ = f[4];
  infoChecksum_ = f[5];
  contentCrc_ = f[6];
  return 1;
}

}  // namespace kv
