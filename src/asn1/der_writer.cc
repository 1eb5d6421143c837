#include "asn1/der_writer.h"

#include <openssl/crypto.h>

#include <cstring>
#include <new>

namespace kv {
namespace {

constexpr uint8_t kTagInteger = 0x02;
constexpr uint8_t kTagOctetString = 0x04;
constexpr uint8_t kTagSequence = 0x30;
// A SEQUENCE reserves its tag and the longest length form it writes (0x84 and four bytes).
constexpr uint32_t kReservedHeader = 6;
constexpr uint32_t kGrowthUnit = 1024;

// The DER length form of length into out (at most 5 bytes); returns how many bytes it takes.
uint32_t EncodeLength(uint32_t length, uint8_t* out) {
  if (length < 0x80) {
    out[0] = static_cast<uint8_t>(length);
    return 1;
  }
  uint32_t count = 0;
  for (uint32_t rest = length; rest != 0; rest >>= 8) ++count;
  out[0] = static_cast<uint8_t>(0x80 | count);
  for (uint32_t i = 0; i < count; ++i) out[1 + i] = static_cast<uint8_t>(length >> (8 * (count - 1 - i)));
  return 1 + count;
}

}  // namespace

DerWriter::DerWriter() : start_(nullptr), position_(0), end_(0), open_(nullptr) {}

DerWriter::~DerWriter() {
  while (open_ != nullptr) {
    OpenElement* outer = open_->outer;
    delete open_;
    open_ = outer;
  }
  if (start_ != nullptr) {
    OPENSSL_cleanse(start_, end_);
    delete[] start_;
  }
}

int DerWriter::Reserve(uint32_t count) {
  if (count <= end_ - position_) return 0;
  // The size in KiB grows by the KiB the write needs, at least one.
  const uint64_t needed = uint64_t{position_} + count - end_;
  uint64_t units = end_ / kGrowthUnit + (needed + kGrowthUnit - 1) / kGrowthUnit;
  if (units == 0) units = 1;
  const uint64_t size = units * kGrowthUnit;
  if (size > 0xFFFFFFFFu) return -1;
  uint8_t* grown = new (std::nothrow) uint8_t[size]();
  if (grown == nullptr) return -1;
  if (start_ != nullptr) {
    std::memcpy(grown, start_, position_);
    OPENSSL_cleanse(start_, end_);
    delete[] start_;
  }
  start_ = grown;
  end_ = static_cast<uint32_t>(size);
  return 0;
}

int DerWriter::Put(const void* bytes, uint32_t count) {
  if (Reserve(count) != 0) return -1;
  if (count != 0) std::memcpy(start_ + position_, bytes, count);
  position_ += count;
  return 0;
}

int DerWriter::PutHeader(uint8_t tag, uint32_t length) {
  uint8_t header[kReservedHeader];
  header[0] = tag;
  const uint32_t lengthBytes = EncodeLength(length, header + 1);
  return Put(header, 1 + lengthBytes);
}

int DerWriter::OpenSequence() {
  OpenElement* element = new (std::nothrow) OpenElement{kTagSequence, position_, open_};
  if (element == nullptr) return -1;
  if (Reserve(kReservedHeader) != 0) {
    delete element;
    return -1;
  }
  position_ += kReservedHeader;
  open_ = element;
  return 0;
}

int DerWriter::WriteInteger(int32_t value) {
  uint8_t bytes[4];
  const auto bits = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(bits >> (24 - 8 * i));
  // Leading sign bytes are dropped while the next byte still carries the same sign bit.
  const uint8_t sign = value < 0 ? 0xFF : 0x00;
  uint32_t first = 0;
  while (first < 3 && bytes[first] == sign && (bytes[first + 1] & 0x80) == (sign & 0x80)) ++first;
  if (PutHeader(kTagInteger, 4 - first) != 0) return -1;
  return Put(bytes + first, 4 - first);
}

int DerWriter::WriteOctetString(const uint8_t* bytes, uint32_t count) {
  if (bytes == nullptr && count != 0) return -1;
  if (PutHeader(kTagOctetString, count) != 0) return -1;
  return Put(bytes, count);
}

int DerWriter::CloseSequence() {
  OpenElement* element = open_;
  if (element == nullptr) return -1;
  const uint32_t contentStart = element->start + kReservedHeader;
  const uint32_t length = position_ - contentStart;
  uint8_t header[kReservedHeader];
  header[0] = element->tag;
  const uint32_t headerBytes = 1 + EncodeLength(length, header + 1);
  std::memcpy(start_ + element->start, header, headerBytes);
  std::memmove(start_ + element->start + headerBytes, start_ + contentStart, length);
  position_ = element->start + headerBytes + length;
  // The bytes left behind past the new end are content that moved down.
  OPENSSL_cleanse(start_ + position_, kReservedHeader - headerBytes);
  open_ = element->outer;
  delete element;
  return static_cast<int>(headerBytes + length);
}

int DerWriter::TakeBytes(BinaryData& out) const {
  out.SetLength(0);
  out.Assign(start_, position_);
  return out.Length() == position_ ? 0 : -1;
}

}  // namespace kv
