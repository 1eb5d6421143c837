// BinaryData: the library's growable byte buffer. Every growth through SetLength allocates exactly
// the requested length + 20 bytes (Reserve grows by doubling); every release of a block first
// overwrites it with zeros.
#ifndef KVARCHIV_BASE_BINARY_DATA_H_
#define KVARCHIV_BASE_BINARY_DATA_H_

#include <cstdint>
#include <cstdio>

namespace kv {

class BinaryData {
 public:
  // Bytes added to every requested length when the block grows.
  static constexpr uint32_t kSlack = 20;
  // The largest length: length + slack must fit in 32 bits.
  static constexpr uint32_t kMaxLength = 0xFFFFFFFFu - kSlack;  // 0xFFFFFFEB

  BinaryData();
  BinaryData(const void* bytes, uint32_t count);
  explicit BinaryData(const char* text);
  BinaryData(const BinaryData& other);
  BinaryData& operator=(const BinaryData& other);
  virtual ~BinaryData();

  // Number of content bytes at the start of the block.
  uint32_t Length() const { return length_; }
  // Size of the allocated block, 0 when there is none.
  uint32_t Capacity() const { return capacity_; }
  // The block, or null when there is none.
  uint8_t* Data() { return data_; }
  const uint8_t* Data() const { return data_; }

  // Sets the content length; growth allocates exactly n + 20 bytes, 0 wipes the block but keeps it.
  // 1, or 0 (nothing changed) for n above kMaxLength or when memory runs out.
  int SetLength(uint32_t n);
  // Sets the length to 0 and keeps the block as it is, for a buffer that is about to be written
  // over again (a stage's output reused for every chunk); the block is still wiped when released.
  void ResetLength() { length_ = 0; }
  // Reallocates the block to exactly n + 20 bytes keeping the first min(n, capacity) bytes (0 frees
  // it); a reservation before writing the block directly. A reallocation cuts a length above n to n.
  int SetCapacity(uint32_t n);
  // Makes room for n bytes as SetCapacity counts them (the block then has 20 more), keeping the
  // content (a length above the new size is cut, as SetCapacity does). A block too small is
  // replaced by one of at least twice its size, up to most, and the old one wiped and freed: a
  // buffer filled piece by piece is then copied a few times in all, not once a piece. 1, or 0
  // (nothing changed) for n above most or kMaxLength, or when memory runs out.
  int Reserve(uint64_t n, uint64_t most = kMaxLength);
  // Takes over a block allocated with new[] (a null block leaves the buffer empty);
  // length = capacity = n. Always 1.
  int Adopt(uint8_t* block, uint32_t n);
  // Replaces the content with count bytes; null or 0 empties it (block kept, wiped).
  void Assign(const void* bytes, uint32_t count);
  // Appends the other buffer's content (no terminator). Unchanged when memory runs out.
  BinaryData& Append(const BinaryData& other);
  // Appends a text with a zero byte after it that is not counted. Unchanged when memory runs out.
  BinaryData& Append(const char* text);
  // Appends one byte. Unchanged when memory runs out.
  BinaryData& AppendByte(uint8_t b);
  // Appends count bytes: 1; 0 for null or 0 bytes (no change) and when memory runs out (the
  // content is then lost: length 0).
  int AppendBytes(const void* bytes, uint32_t count);
  // Zero-terminates the content (growing the block if needed) and returns it; null without a block
  // or when the block cannot grow for the terminator.
  char* CStr();
  // Reverses the content bytes in place (little-endian blobs to big-endian and back).
  void Reverse();
  // Removes the first n bytes; n at or above the length empties the buffer (block wiped).
  void DropFront(uint32_t n);
  // Zeroes the whole block; the length stays.
  void Wipe();
  // Replaces the content with count bytes of source from pos, or with the whole source when count is
  // not below its length. Memory exhausted: message 55, error 0xC0ED0060.
  void CopyRange(const BinaryData& source, uint32_t pos, uint32_t count);
  // New zero-terminated block (release with delete[]) of the bytes from start up to the first c,
  // searched up to the byte just past the content; null when c is not found.
  char* CopyUpTo(char c, uint32_t start) const;
  // New zero-terminated block (release with delete[]) of the bytes up to and including the last c
  // (position 0 is never examined); null when c is not found.
  char* CopyThroughLast(char c) const;

  // Text forms, built with the text codecs.
  int FromHex(const char* text);
  int FromBase64(const char* text);
  void DecodeBase64InPlace();

 private:
  // Wipes and frees the block; the buffer is then empty.
  void ReleaseBlock();
  // Copies other's whole block into an empty buffer; stays empty when memory runs out.
  void CopyBlockOf(const BinaryData& other);

  uint32_t length_;
  uint32_t capacity_;
  uint8_t* data_;
};

// The same buffer under the name the archive reading and writing code uses.
class ArcBinaryData : public BinaryData {
 public:
  using BinaryData::BinaryData;
  ArcBinaryData() = default;
  ArcBinaryData(const BinaryData& other) : BinaryData(other) {}
  ~ArcBinaryData() override;
};

// Writes the whole content to a stdio file in one write. 1 (also for an empty buffer), or 0 with
// 0xC0ED001A for a null file or a failed write (message 44).
int WriteBufferToFile(ArcBinaryData buffer, FILE* file);
// The same for count bytes at bytes, written where they are (nothing for null or 0 bytes).
int WriteBytesToFile(const void* bytes, uint32_t count, FILE* file);
// Replaces the content with the next n bytes of the file (capacity n + 20); the counter grows by n.
// 0 with the content unchanged: 0xC0ED0060 (message 55), 0xC0ED001A for a null file or a short read
// (message 43), 0xC0ED001B when the end-of-file indicator was already set (message 7).
int ReadBytesFromFile(ArcBinaryData& buffer, FILE* file, int32_t& counter, uint32_t n);
// Replaces the content with the next n Base64 characters of a file of CR LF lines, line ends neither
// counted nor stored, and zero-terminates it; the counter grows by n. The file is consumed in order,
// so the next call continues where this one stopped (a line end left behind is skipped). 0 with 0xC0ED001A for a null
// file or the end of the file (message 43), 0xC0ED0060 when memory runs out (message 55).
int ReadBase64FromFile(ArcBinaryData& buffer, FILE* file, int32_t& counter, uint32_t n);
// The two readers for a buffer that takes chunk after chunk: its block is kept when it is large
// enough and read into directly, so a failed read leaves part of the chunk in it. Same results,
// codes and messages otherwise.
int ReadBytesFromFileInPlace(ArcBinaryData& buffer, FILE* file, int32_t& counter, uint32_t n);
int ReadBase64FromFileInPlace(ArcBinaryData& buffer, FILE* file, int32_t& counter, uint32_t n);
// New zero-terminated block (release with delete[]) of the n bytes in reverse order; null with
// 0xC0ED0060 (message 55) when memory runs out.
char* ReversedCopy(const void* bytes, uint32_t n);

// Archive bodies are read in chunks of this many units.
constexpr int32_t kBodyChunk = 1024;
// Number of whole chunks in a count of units.
inline int32_t ChunkCount(int32_t units) { return units / kBodyChunk; }
// Units left over after the whole chunks.
inline int32_t ChunkRemainder(int32_t units) { return units % kBodyChunk; }

}  // namespace kv

#endif  // KVARCHIV_BASE_BINARY_DATA_H_
