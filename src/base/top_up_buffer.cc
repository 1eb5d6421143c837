/*
 * Manages one heap block as a window in which consumed_ <= filled_ <= capacity_ holds and the
 * bytes from consumed_ up to filled_ are unread. A refill is Compact, a write at the pointer it
 * returns, then Commit. Compact, Grow and Allocate move or replace the data, so pointers taken
 * earlier go stale.
 */
#include "base/top_up_buffer.h"

#include <cstring>
#include <new>

namespace kv {

TopUpBuffer::TopUpBuffer() : data_(nullptr), capacity_(0), filled_(0), consumed_(0) {}

TopUpBuffer::~TopUpBuffer() { delete[] data_; }

int TopUpBuffer::Allocate(uint32_t n) {
  delete[] data_;
  data_ = nullptr;
  capacity_ = filled_ = consumed_ = 0;
  data_ = new (std::nothrow) uint8_t[n];
  if (data_ == nullptr) return 0;
  capacity_ = n;
  return 1;
}

uint8_t* TopUpBuffer::Compact() {
  if (consumed_ != 0) {
    uint32_t rest = filled_ - consumed_;
    if (rest != 0) std::memmove(data_, data_ + consumed_, rest);
    filled_ = rest;
    consumed_ = 0;
  }
  return data_ + filled_;
}

int TopUpBuffer::Grow(uint32_t n) {
  const uint32_t rest = Available();
  if (n < rest) return 0;
  uint8_t* block = new (std::nothrow) uint8_t[n];
  if (block == nullptr) return 0;
  if (rest != 0) std::memcpy(block, data_ + consumed_, rest);
  delete[] data_;
  data_ = block;
  capacity_ = n;
  filled_ = rest;
  consumed_ = 0;
  return 1;
}

// A count beyond the room would break the window's invariant; it is cut to what fits.
void TopUpBuffer::Commit(uint32_t n) {
  // Matches FreeSpace only after Compact: with capacity 10, filled 8 and consumed 5, room is 2
  // while FreeSpace gives 7.
  uint32_t room = capacity_ - filled_;
  filled_ += n < room ? n : room;
}

void TopUpBuffer::Consume(uint32_t n) {
  uint32_t available = Available();
  consumed_ += n < available ? n : available;
}

}  // namespace kv
