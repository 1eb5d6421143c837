/*
 * Implements a byte buffer that owns one heap block, described by a content length, a block
 * capacity and a pointer. Growth goes through SetLength, which enlarges on demand, or SetCapacity,
 * which sets the block size; Reserve adds doubling on top. Both allocate kSlack bytes beyond the
 * request, which usually leaves room for a terminator behind the content. A block is wiped over
 * its full capacity before it is freed, so capacity_ must be its true size. Constructors,
 * assignment and the Append methods report no status: a caller learns of a failure from the
 * length.
 */
#include "base/binary_data.h"

#include <openssl/crypto.h>

#include <cstring>
#include <new>

#include "base/win.h"
#include "kvarchiv/kvarchiv_codes.h"
#include "base/log_messages.h"

namespace kv {

namespace {

// Message numbers of this file.

uint8_t* NewBlock(uint32_t size) { return new (std::nothrow) uint8_t[size]; }

// New zero-filled block of size chars; null with message 55 and 0xC0ED0060 when memory runs out.
char* NewTextBlock(size_t size) {
  // The zero fill supplies the terminator: callers ask for one char more than they copy.
  char* block = new (std::nothrow) char[size]();
  if (block == nullptr) {
    KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, kMsgNoMemory);
    SetLastError(KVARCHIVE_E_NO_MEMORY);
  }
  return block;
}

}  // namespace

BinaryData::BinaryData() : length_(0), capacity_(0), data_(nullptr) {}

BinaryData::BinaryData(const void* bytes, uint32_t count) : BinaryData() {
  if (bytes != nullptr && count > 0 && SetLength(count)) std::memcpy(data_, bytes, count);
}

// The length is raised by one to make room for the zero, then set back. "abc" ends with length 3
// and a zero in the fourth byte.
BinaryData::BinaryData(const char* text) : BinaryData() {
  if (text == nullptr) return;
  size_t n = std::strlen(text);
  if (n >= kMaxLength) return;
  if (!SetLength(static_cast<uint32_t>(n) + 1)) return;
  std::memcpy(data_, text, n + 1);
  SetLength(static_cast<uint32_t>(n));
}

BinaryData::BinaryData(const BinaryData& other) : BinaryData() { CopyBlockOf(other); }

// Releasing first would destroy the source of a self-assignment, hence the test. If the copy finds
// no memory, this buffer is left empty.
BinaryData& BinaryData::operator=(const BinaryData& other) {
  if (this == &other) return *this;
  ReleaseBlock();
  CopyBlockOf(other);
  return *this;
}

BinaryData::~BinaryData() { ReleaseBlock(); }

void BinaryData::ReleaseBlock() {
  if (data_ != nullptr) {
    OPENSSL_cleanse(data_, capacity_);
    delete[] data_;
  }
  data_ = nullptr;
  length_ = 0;
  capacity_ = 0;
}

// Expects an object without a block, since data_ is overwritten without being freed; the copy
// constructor and operator= both ensure that.
void BinaryData::CopyBlockOf(const BinaryData& other) {
  if (other.capacity_ == 0 || other.data_ == nullptr) return;
  uint8_t* block = NewBlock(other.capacity_);
  if (block == nullptr) return;
  // The whole block travels, so a terminator written past the content is copied too.
  std::memcpy(block, other.data_, other.capacity_);
  data_ = block;
  length_ = other.length_;
  capacity_ = other.capacity_;
}

// Bytes gained by growing are not initialised; the caller has to write them. On failure content
// and length stay as they were.
int BinaryData::SetLength(uint32_t n) {
  if (n > kMaxLength) return 0;
  if (n == 0) {
    // Length zero clears the whole block but keeps it for reuse, whereas SetCapacity(0) gives it
    // back.
    if (data_ != nullptr) OPENSSL_cleanse(data_, capacity_);
    length_ = 0;
    return 1;
  }
  if (n <= capacity_) {
    length_ = n;
    return 1;
  }
  uint8_t* block = NewBlock(n + kSlack);
  if (block == nullptr) return 0;
  if (data_ != nullptr) {
    // The whole old block is copied, not just length_ bytes, so bytes written past the content
    // survive growth. It fits because n exceeds the old capacity here.
    std::memcpy(block, data_, capacity_);
    OPENSSL_cleanse(data_, capacity_);
    delete[] data_;
  }
  data_ = block;
  capacity_ = n + kSlack;
  length_ = n;
  return 1;
}

int BinaryData::SetCapacity(uint32_t n) {
  if (n > kMaxLength) return 0;
  if (n == 0) {
    ReleaseBlock();
    return 1;
  }
  if (n + kSlack != capacity_) {
    uint8_t* block = NewBlock(n + kSlack);
    if (block == nullptr) return 0;
    if (data_ != nullptr && capacity_ != 0) {
      // This path can also shrink the block, so the copy is limited to the smaller size.
      std::memcpy(block, data_, n < capacity_ ? n : capacity_);
      OPENSSL_cleanse(data_, capacity_);
      delete[] data_;
    }
    data_ = block;
    capacity_ = n + kSlack;
    // A length past the kept bytes would describe bytes that are no longer there.
    if (length_ > n) length_ = n;
  }
  return 1;
}

// Works in 64 bits so that sums passed as n cannot wrap. The length is untouched; only room is
// gained.
int BinaryData::Reserve(uint64_t n, uint64_t most) {
  if (uint64_t{capacity_} >= n + kSlack) return 1;
  if (most > kMaxLength) most = kMaxLength;
  if (n > most) return 0;
  // Doubling keeps the number of reallocations low for step-by-step reads. With capacity 1000, n
  // 1500 and most 5000 the request is 2000; with most 1800 it is 1800. As n is at most most here,
  // the request never falls below n.
  uint64_t grown = uint64_t{capacity_} * 2;
  if (grown < n) grown = n;
  if (grown > most) grown = most;
  // A block of no bytes is no block: SetCapacity(0) would free it.
  if (grown == 0) grown = 1;
  if (SetCapacity(static_cast<uint32_t>(grown))) return 1;
  // Twice the block may be more than memory gives where the size asked for is not.
  return grown != n && n != 0 && SetCapacity(static_cast<uint32_t>(n));
}

// Takes ownership of a block that must come from new[] and not be the one already held, which is
// freed first. n is the full block size and also becomes the length, so callers with less content
// follow up with SetLength.
int BinaryData::Adopt(uint8_t* block, uint32_t n) {
  ReleaseBlock();
  if (block == nullptr) return 1;
  data_ = block;
  length_ = n;
  capacity_ = n;
  return 1;
}

void BinaryData::Assign(const void* bytes, uint32_t count) {
  if (bytes == nullptr || count == 0) {
    SetLength(0);
    return;
  }
  // The bytes may lie in this block (no growth happens then, count being within it).
  if (SetLength(count)) std::memmove(data_, bytes, count);
}

BinaryData& BinaryData::Append(const BinaryData& other) {
  uint32_t added = other.length_;  // read first: other may be this buffer
  uint64_t total = uint64_t{length_} + added;
  if (added == 0 || total > kMaxLength) return *this;
  uint32_t old = length_;
  // other.data_ is read after the growth, so appending a buffer to itself copies from the new
  // block: with length 3, bytes 0 to 2 go to 3 to 5.
  if (SetLength(static_cast<uint32_t>(total))) std::memmove(data_ + old, other.data_, added);
  return *this;
}

// The text must lie outside this buffer, because growing frees the old block before the copy. The
// zero is stored but not counted, so a following append overwrites it.
BinaryData& BinaryData::Append(const char* text) {
  if (text == nullptr) return *this;
  size_t n = std::strlen(text);
  if (uint64_t{length_} + n + 1 > kMaxLength) return *this;
  uint32_t old = length_;
  if (!SetLength(old + static_cast<uint32_t>(n) + 1)) return *this;
  std::memcpy(data_ + old, text, n + 1);
  SetLength(old + static_cast<uint32_t>(n));
  return *this;
}

BinaryData& BinaryData::AppendByte(uint8_t b) {
  if (length_ >= kMaxLength) return *this;
  if (SetLength(length_ + 1)) data_[length_ - 1] = b;
  return *this;
}

// Unlike Append, running out of room or memory discards the existing content. A null pointer or
// zero count also returns 0 but leaves the content alone.
int BinaryData::AppendBytes(const void* bytes, uint32_t count) {
  if (bytes == nullptr || count == 0) return 0;
  uint32_t old = length_;
  if (uint64_t{old} + count > kMaxLength || !SetLength(old + count)) {
    SetLength(0);
    return 0;
  }
  std::memcpy(data_ + old, bytes, count);
  return 1;
}

char* BinaryData::CStr() {
  if (capacity_ == 0) return nullptr;
  // Raising the length and setting it back forces a larger block while the counted content stays
  // the same. The returned pointer holds until the block is next replaced or released.
  if (capacity_ < uint64_t{length_} + 1) {
    uint32_t n = length_;
    // Without room for the terminator there is no text to hand out.
    if (!SetLength(n + 1)) return nullptr;
    SetLength(n);
  }
  if (data_ == nullptr) return nullptr;
  data_[length_] = 0;
  return reinterpret_cast<char*>(data_);
}

void BinaryData::Reverse() {
  // Without this test length_ - 1 would wrap for an empty buffer.
  if (length_ < 2) return;
  for (uint32_t i = 0, j = length_ - 1; i < j; ++i, --j) {
    uint8_t t = data_[i];
    data_[i] = data_[j];
    data_[j] = t;
  }
}

void BinaryData::DropFront(uint32_t n) {
  if (n == 0) return;
  if (n < length_) {
    // Source and target overlap whenever more than n bytes remain, so memmove is required.
    std::memmove(data_, data_ + n, length_ - n);
    SetLength(length_ - n);
  } else {
    SetLength(0);
  }
}

// Zeroes the block but keeps length_, so the content becomes that many zero bytes.
void BinaryData::Wipe() {
  if (capacity_ != 0 && data_ != nullptr) OPENSSL_cleanse(data_, capacity_);
}

// The range is built in a separate buffer first, so source may be this object.
void BinaryData::CopyRange(const BinaryData& source, uint32_t pos, uint32_t count) {
  ArcBinaryData range;
  uint32_t keep = 0;
  uint32_t from = 0;
  uint32_t size = 0;
  if (count < source.length_) {
    // A range reaching past the content keeps only the bytes that are there.
    from = pos < source.length_ ? pos : source.length_;
    // With 10 bytes of content, pos 8 and count 5, from is 8 and keep is 2. A pos of 12 is pulled
    // back to 10 and keeps nothing.
    keep = source.length_ - from < count ? source.length_ - from : count;
    size = count + kSlack;
  } else {
    // A count covering the whole content copies all of it from the start, whatever pos is.
    keep = source.length_;
    size = source.capacity_;
  }
  if (size != 0) {
    uint8_t* block = new (std::nothrow) uint8_t[size]();
    if (block == nullptr) {
      KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, kMsgNoMemory);
      SetLastError(KVARCHIVE_E_NO_MEMORY);
      return;
    }
    if (keep != 0) std::memcpy(block, source.data_ + from, keep);
    range.Adopt(block, size);
    // Adopt set the length to the full block size; this cuts it to the bytes really copied.
    range.SetLength(keep);
  }
  *this = range;
  // Assignment has no status, so a missing block after a non-empty source is the sign that memory
  // ran out.
  if (range.capacity_ != 0 && capacity_ == 0) {
    KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, kMsgNoMemory);
    SetLastError(KVARCHIVE_E_NO_MEMORY);
  }
}

// Returns a new zero-terminated copy, to be released with delete[], of the bytes from start up to
// but excluding the first c. For "ab:cd" and ':' that is "ab". Null means c was not found or
// memory ran out; only the latter sets an error.
char* BinaryData::CopyUpTo(char c, uint32_t start) const {
  if (data_ == nullptr || length_ == 0 || start > length_) return nullptr;
  // The byte just past the content is searched only when the block holds it.
  uint32_t end = length_ < capacity_ ? length_ : capacity_ - 1;
  for (uint32_t k = start; k <= end; ++k) {
    if (data_[k] != static_cast<uint8_t>(c)) continue;
    char* out = NewTextBlock(size_t{k} - start + 1);
    if (out != nullptr) std::memcpy(out, data_ + start, k - start);
    return out;
  }
  return nullptr;
}

char* BinaryData::CopyThroughLast(char c) const {
  if (data_ == nullptr || capacity_ == 0) return nullptr;
  uint32_t top = length_ < capacity_ ? length_ : capacity_ - 1;
  for (uint32_t k = top; k >= 1; --k) {
    if (data_[k] != static_cast<uint8_t>(c)) continue;
    // Index k means k + 1 bytes including c, plus the terminator. For "a/b/c" and '/', k is 3 and
    // five chars hold "a/b/".
    char* out = NewTextBlock(size_t{k} + 2);
    if (out != nullptr) std::memcpy(out, data_, size_t{k} + 1);
    return out;
  }
  return nullptr;
}

}  // namespace kv
