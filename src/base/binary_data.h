// BinaryData: the library's growable byte buffer. Every growth allocates exactly the requested
// length + 20 bytes; every release of a block first overwrites it with zeros.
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

  int SetLength(uint32_t n);
  int SetCapacity(uint32_t n);
  // Takes over a block allocated with operator new[]; length = capacity = n.
  int Adopt(uint8_t* block, uint32_t n);
  void Assign(const void* bytes, uint32_t count);
  BinaryData& Append(const BinaryData& other);
  BinaryData& Append(const char* text);
  BinaryData& AppendByte(uint8_t b);
  int AppendBytes(const void* bytes, uint32_t count);
  // Zero-terminates the content (growing the block if needed) and returns it; null without a block.
  char* CStr();
  void Reverse();
  void DropFront(uint32_t n);
  void Wipe();
  void CopyRange(const BinaryData& source, uint32_t pos, uint32_t count);
  // New zero-terminated block (release with delete[]) of the bytes from start up to the first c.
  char* CopyUpTo(char c, uint32_t start) const;
  // New zero-terminated block (release with delete[]) of the bytes up to and including the last c.
  char* CopyThroughLast(char c) const;

  // Text forms, built with the text codecs.
  int FromHex(const char* text);
  int FromBase64(const char* text);
  void DecodeBase64InPlace();

 private:
  void ReleaseBlock();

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

// Writes the whole content to a stdio file in one write. 1, or 0 with 0xC0ED001A.
int WriteBufferToFile(ArcBinaryData buffer, FILE* file);
// Replaces the content with the next n bytes of the file; the counter grows by n.
int ReadBytesFromFile(ArcBinaryData& buffer, FILE* file, int32_t& counter, uint32_t n);
// Replaces the content with the next n Base64 characters of the file, line ends not counted.
int ReadBase64FromFile(ArcBinaryData& buffer, FILE* file, int32_t& counter, uint32_t n);
// New zero-terminated block (release with delete[]) of the n bytes in reverse order.
char* ReversedCopy(const void* bytes, uint32_t n);

// Archive bodies are read in chunks of this many units.
constexpr int32_t kBodyChunk = 1024;
// Number of whole chunks in a count of units.
inline int32_t ChunkCount(int32_t units) { return units / kBodyChunk; }
// Units left over after the whole chunks.
inline int32_t ChunkRemainder(int32_t units) { return units % kBodyChunk; }

}  // namespace kv

#endif  // KVARCHIV_BASE_BINARY_DATA_H_
