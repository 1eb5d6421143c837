// MemoryLineReader: a cursor over a block of the archive in memory, which the streaming parser reads
// lines, field values and markers from. It does not own the block.
#ifndef KVARCHIV_DECODE_STREAM_MEMORY_LINE_READER_H_
#define KVARCHIV_DECODE_STREAM_MEMORY_LINE_READER_H_

#include <cstdint>

#include "base/binary_data.h"

namespace kv {

// 1 when text contains pattern, letters compared ignoring case; 0 for a null text or pattern.
int ContainsNoCase(const char* text, const char* pattern);

class MemoryLineReader {
 public:
  // What FindText returns when the text is not in the block.
  static constexpr uint32_t kNotFound = 0xFFFFFFFFu;
  // Lines a ReadUntil or ReadFieldValue reads are cut into pieces of this many characters.
  static constexpr uint32_t kValueLineMax = 1024;

  MemoryLineReader(const uint8_t* data, uint32_t length);

  // Skips CR, LF and spaces, then copies the line up to the next CR or LF (at most max characters,
  // a longer line comes in pieces) into destination, which holds max + 1, zero-terminated. The
  // number of characters; 0 when the block ends first. The line end is left for the next call.
  uint32_t NextLine(char* destination, uint32_t max);
  // Appends lines (without their ends) to buffer until a line contains marker, ignoring case; that
  // line stays unread, two zero bytes are appended and buffer's length returned. The block ending
  // first: the position goes back, buffer keeps what was appended, 0.
  uint32_t ReadUntil(BinaryData& buffer, const char* marker);
  // The lines of a header field's value: as ReadUntil, stopping at the first line that holds ":"
  // or "[Korvald" (ignoring case), with one zero byte appended.
  uint32_t ReadFieldValue(BinaryData& buffer);
  // Offset of the first exact occurrence of text at or after the position, wholly inside the
  // block, or kNotFound. After i matching characters a failed comparison resumes i + 1 further on.
  uint32_t FindText(const char* text) const;

  // The cursor and the start of the most recent NextLine, as offsets in the block.
  uint32_t Position() const { return position_; }
  uint32_t Mark() const { return mark_; }
  // Moves the cursor; beyond the block means at its end.
  void SetPosition(uint32_t position) { position_ = position < length_ ? position : length_; }

 private:
  // ReadUntil and ReadFieldValue: stop is 1 for the line that ends the gathering.
  template <typename Stop>
  uint32_t Gather(BinaryData& buffer, Stop stop, uint32_t zeros);

  const uint8_t* data_;
  uint32_t length_;
  uint32_t position_;
  uint32_t mark_;
};

}  // namespace kv

#endif  // KVARCHIV_DECODE_STREAM_MEMORY_LINE_READER_H_
