// ArchiveHeader: the line after the archive start marker. It describes the file-list block that
// follows it: QXFA, the format letters, then packed(NOT L), packed(L) and packed(LineChecksum) of
// the L Base64 characters of the block, line ends not counted. For the text MAA= the line is
// QXFAaa////+w==AAAABA==AANpKg== .
#ifndef KVARCHIV_FORMAT_ARCHIVE_HEADER_H_
#define KVARCHIV_FORMAT_ARCHIVE_HEADER_H_

#include <cstdint>

#include "base/binary_data.h"
#include "format/packed_number.h"

namespace kv {

class ArchiveHeader {
 public:
  // The magic at the start of the line.
  static constexpr char kMagic[] = "QXFA";
  // The format letters the writer puts after the magic.
  static constexpr char kFormatLetters[] = "aa";
  // Magic (4) and format letters (2), then three packed numbers: 4 + 2 + 3 x 8 = 30 characters.
  static constexpr uint32_t kEncodedLength = 6 + 3 * kPackedNumberLength;

  // A header for an empty file-list text.
  ArchiveHeader();

  // Takes L and the line checksum from the n Base64 characters of the file-list text.
  void SetFileListText(const char* text, uint32_t n);

  // L: the number of Base64 characters of the file-list block.
  uint32_t FileListLength() const { return fileListLength_; }
  // The line checksum of those characters.
  int32_t FileListChecksum() const { return fileListChecksum_; }
  // The format letters, zero-terminated ("aa" as written).
  const char* FormatLetters() const { return letters_; }

  // Appends the kEncodedLength characters of the line, without line end, to dst. 1, or 0 with dst
  // unchanged when memory runs out (message 55, ERROR_NOT_ENOUGH_MEMORY).
  int EncodeTo(BinaryData& dst) const;

  // Reads a line of length characters (a line end may follow): 1 when it is long enough, starts
  // with the magic and its first number is the complement of L; otherwise 0, the fields unchanged.
  // Sets no error: the archive readers skip this line without reading it, so only tools check it.
  int DecodeFrom(const char* line, uint32_t length);

 private:
  char letters_[3];
  uint32_t fileListLength_;
  int32_t fileListChecksum_;
};

}  // namespace kv

#endif  // KVARCHIV_FORMAT_ARCHIVE_HEADER_H_
