/*
 * Writes and reads the fixed-width line that describes the file-list text. SetFileListText must
 * run before EncodeTo, or the line describes an empty list. DecodeFrom finds the same fields by
 * offset and fills the header from them.
 */
#include "format/archive_header.h"

#include <cstring>

#include "base/win.h"
#include "base/line_checksum.h"
#include "base/log_messages.h"

namespace kv {
namespace {

// Log message: memory exhausted.

// Where the fields of the line begin.
constexpr uint32_t kLettersAt = sizeof ArchiveHeader::kMagic - 1;
// Less 1 for the terminating zero: the letters stand at 4, the numbers at 6, 14 and 22.
constexpr uint32_t kComplementAt = kLettersAt + sizeof ArchiveHeader::kFormatLetters - 1;
constexpr uint32_t kLengthAt = kComplementAt + kPackedNumberLength;
constexpr uint32_t kChecksumAt = kLengthAt + kPackedNumberLength;

uint32_t NumberAt(const char* line, uint32_t pos) {
  ArcBinaryData piece(line + pos, kPackedNumberLength);
  return DecodePackedNumber(piece);
}

}  // namespace

ArchiveHeader::ArchiveHeader() : letters_{'a', 'a', 0}, fileListLength_(0), fileListChecksum_(0) {}

void ArchiveHeader::SetFileListText(const char* text, uint32_t n) {
  // A null text counts as empty, whatever n says.
  if (text == nullptr) n = 0;
  fileListLength_ = n;
  fileListChecksum_ = LineChecksum(text, n);
}

int ArchiveHeader::EncodeTo(BinaryData& dst) const {
  const uint32_t old = dst.Length();
  dst.Append(kMagic).Append(letters_);
  // The length test catches a failed append of the magic or letters before a number is packed
  // behind a gap.
  const bool done = dst.Length() == old + kComplementAt && EncodePackedNumber(~fileListLength_, dst) &&
                    EncodePackedNumber(fileListLength_, dst) &&
                    EncodePackedNumber(static_cast<uint32_t>(fileListChecksum_), dst);
  if (done) return 1;
  // The packed numbers report their own failure; a failed append of the letters has not been.
  if (dst.Length() < old + kComplementAt) {
    KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, kMsgNoMemory);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  }
  dst.SetLength(old);
  return 0;
}

int ArchiveHeader::DecodeFrom(const char* line, uint32_t length) {
  if (line == nullptr || length < kEncodedLength || std::memcmp(line, kMagic, kLettersAt) != 0) return 0;
  const uint32_t complement = NumberAt(line, kComplementAt);
  const uint32_t fileListLength = NumberAt(line, kLengthAt);
  // With L = 4 the first number must be 0xFFFFFFFB. Tested before a field is assigned, so a
  // rejected line changes nothing.
  if (complement != ~fileListLength) return 0;
  letters_[0] = line[kLettersAt];
  letters_[1] = line[kLettersAt + 1];
  fileListLength_ = fileListLength;
  fileListChecksum_ = static_cast<int32_t>(NumberAt(line, kChecksumAt));
  return 1;
}

}  // namespace kv
