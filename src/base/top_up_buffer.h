// TopUpBuffer: the fixed-size read-ahead window of the streaming decoder. The decoder tops it up
// from the archive, the parser consumes from its front, and the unconsumed tail moves to the front
// before the next read. It grows only when asked to (a header larger than the window).
#ifndef KVARCHIV_BASE_TOP_UP_BUFFER_H_
#define KVARCHIV_BASE_TOP_UP_BUFFER_H_

#include <cstdint>

namespace kv {

class TopUpBuffer {
 public:
  TopUpBuffer();
  virtual ~TopUpBuffer();

  TopUpBuffer(const TopUpBuffer&) = delete;
  TopUpBuffer& operator=(const TopUpBuffer&) = delete;

  // Drops any block and its data, then allocates n bytes; 1 on success, 0 (no block) otherwise.
  int Allocate(uint32_t n);
  // Room for new data once the unconsumed bytes are moved to the front.
  uint32_t FreeSpace() const { return capacity_ - (filled_ - consumed_); }
  // Moves the unconsumed bytes to the front; returns where new data goes.
  uint8_t* Compact();
  // Counts n bytes written at the place Compact returned; more than FreeSpace is not accepted.
  void Commit(uint32_t n);
  // The first unconsumed byte.
  const uint8_t* ReadPointer() const { return data_ + consumed_; }
  // Number of unconsumed bytes.
  uint32_t Available() const { return filled_ - consumed_; }
  // Marks n bytes as consumed; more than Available is not accepted.
  void Consume(uint32_t n);
  // Size of the block.
  uint32_t Capacity() const { return capacity_; }
  // Replaces the block by one of n bytes (not below Available) holding the unconsumed bytes at its
  // front; 1 on success, 0 (the block unchanged) otherwise.
  int Grow(uint32_t n);

 private:
  uint8_t* data_;
  uint32_t capacity_;
  uint32_t filled_;
  uint32_t consumed_;
};

}  // namespace kv

#endif  // KVARCHIV_BASE_TOP_UP_BUFFER_H_
