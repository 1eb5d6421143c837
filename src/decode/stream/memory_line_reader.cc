/*
 * Moves one cursor forward over a block of bytes and cuts it into lines, on which gathering of
 * longer values is built. NextLine notes where it started before it reads, and Gather uses that
 * mark to hand back the line that ended a value, so the caller reads it next. Searching for text
 * starts at the same cursor but leaves it where it is.
 */
#include "decode/stream/memory_line_reader.h"

#include <cctype>
#include <cstring>
#include <new>

namespace kv {

namespace {

// Room ReadUntil reserves before it gathers the lines of a record or a value.
constexpr uint32_t kGatherReserve = 8192;

// The cast keeps bytes above 0x7F from reaching tolower as negative numbers, for which it is
// undefined.
char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

}  // namespace

int ContainsNoCase(const char* text, const char* pattern) {
  if (text == nullptr || pattern == nullptr) return 0;
  const size_t n = std::strlen(pattern);
  for (const char* start = text; *start != '\0'; ++start) {
    size_t i = 0;
    while (i < n && start[i] != '\0' && Lower(start[i]) == Lower(pattern[i])) ++i;
    if (i == n) return 1;
  }
  // An empty pattern gets here only with an empty text, and counts as contained in it.
  return n == 0;
}

// Null data gets length 0, so reads end at once and never touch the pointer.
MemoryLineReader::MemoryLineReader(const uint8_t* data, uint32_t length)
    : data_(data), length_(data == nullptr ? 0 : length), position_(0), mark_(0) {}

uint32_t MemoryLineReader::NextLine(char* destination, uint32_t max) {
  mark_ = position_;
  while (position_ < length_ && (data_[position_] == '\r' || data_[position_] == '\n' || data_[position_] == ' ')) {
    ++position_;
  }
  uint32_t count = 0;
  // With max 66, a line of 70 characters without spaces comes as 66, then 4.
  while (position_ < length_ && count < max && data_[position_] != '\r' && data_[position_] != '\n') {
    destination[count++] = static_cast<char>(data_[position_++]);
  }
  destination[count] = '\0';
  return count;
}

template <typename Stop>
uint32_t MemoryLineReader::Gather(BinaryData& buffer, Stop stop, uint32_t zeros) {
  const uint32_t start = position_;
  if (buffer.Capacity() < kGatherReserve) buffer.SetCapacity(kGatherReserve);
  char* line = new (std::nothrow) char[kValueLineMax + 1];
  if (line == nullptr) return 0;
  uint32_t result = 0;
  for (;;) {
    const uint32_t count = NextLine(line, kValueLineMax);
    // The block ended without a stop line: the cursor returns to the start, while buffer keeps its
    // lines.
    if (count == 0) {
      position_ = start;
      break;
    }
    if (stop(line)) {
      position_ = mark_;
      buffer.Reserve(uint64_t{buffer.Length()} + zeros);
      for (uint32_t i = 0; i < zeros; ++i) buffer.AppendByte(0);
      // Counts earlier content and the zeros too: "QUJD" gathered into an empty buffer with one
      // zero gives 5.
      result = buffer.Length();
      break;
    }
    // Room grows by doubling: a value of many lines is copied a few times, not once a line.
    buffer.Reserve(uint64_t{buffer.Length()} + count);
    buffer.AppendBytes(line, count);
  }
  delete[] line;
  return result;
}

uint32_t MemoryLineReader::ReadUntil(BinaryData& buffer, const char* marker) {
  return Gather(
      buffer, [marker](const char* line) { return ContainsNoCase(line, marker) != 0; }, 2);
}

uint32_t MemoryLineReader::ReadFieldValue(BinaryData& buffer) {
  return Gather(
      buffer,
      [](const char* line) { return std::strchr(line, ':') != nullptr || ContainsNoCase(line, "[Korvald") != 0; }, 1);
}

uint32_t MemoryLineReader::FindText(const char* text) const {
  const uint32_t n = static_cast<uint32_t>(std::strlen(text));
  if (n == 0 || n > length_) return kNotFound;
  uint32_t at = position_;
  // This bound keeps the comparison below inside the block without a check of its own.
  while (at + n <= length_) {
    if (data_[at] != static_cast<uint8_t>(text[0])) {
      ++at;
      continue;
    }
    uint32_t i = 1;
    while (i < n && data_[at + i] == static_cast<uint8_t>(text[i])) ++i;
    if (i == n) return at;
    at += i + 1;
  }
  return kNotFound;
}

}  // namespace kv
