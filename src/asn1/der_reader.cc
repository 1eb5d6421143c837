/*
 * Decodes elements one after another from a private copy of the input, with position_ as the
 * cursor and end_ as the limit. The typed reads all parse their header through ReadTagAndLength
 * and then apply their own tag or size conditions. When one fails it puts the cursor back at the
 * element's start, so another type can be tried there.
 */
#include "asn1/der_reader.h"

#include <openssl/crypto.h>

#include <cstring>
#include <new>

namespace kv {
namespace {

constexpr uint8_t kTagOctetString = 0x04;
constexpr uint8_t kTagSequence = 0x30;
// Low five tag bits all set announce the high-tag-number form.
constexpr uint8_t kHighTagNumber = 0x1F;
constexpr uint8_t kIndefiniteLength = 0x80;

}  // namespace

DerReader::DerReader(const uint8_t* bytes, uint32_t count) : start_(nullptr), position_(0), end_(0) {
  if (bytes == nullptr || count == 0) return;
  start_ = new (std::nothrow) uint8_t[count];
  if (start_ == nullptr) return;
  std::memcpy(start_, bytes, count);
  end_ = count;
}

DerReader::~DerReader() {
  if (start_ != nullptr) {
    OPENSSL_cleanse(start_, end_);
    delete[] start_;
  }
}

int DerReader::ReadTagAndLength(uint32_t& length) {
  // An empty input or failed copy leaves end_ at 0, so reads stop here before start_ is touched.
  if (end_ - position_ < 2) return -1;
  const uint8_t tag = start_[position_];
  if ((tag & kHighTagNumber) == kHighTagNumber) return -1;
  const uint8_t first = start_[position_ + 1];
  uint32_t at = position_ + 2;
  uint32_t value = first;
  if (first == kIndefiniteLength) return -1;
  if (first > kIndefiniteLength) {
    const uint32_t count = first & 0x7F;
    if (count > 4 || end_ - at < count) return -1;
    value = 0;
    for (uint32_t i = 0; i < count; ++i) value = (value << 8) | start_[at + i];
    at += count;
    if (value > end_ - at) return -1;
  }
  position_ = at;
  length = value;
  return tag;
}

int DerReader::ReadSequenceHeader(uint32_t& length) {
  const uint32_t saved = position_;
  if (ReadTagAndLength(length) != kTagSequence) {
    position_ = saved;
    return -1;
  }
  return 0;
}

int DerReader::ReadInteger(int32_t& value) {
  const uint32_t saved = position_;
  uint32_t length = 0;
  // A short-form length has not yet been compared with the bytes left, so that happens here before
  // any content is read.
  if (ReadTagAndLength(length) < 0 || length > 4 || end_ - position_ < length) {
    position_ = saved;
    return -1;
  }
  uint32_t bits = 0;
  // Content FF 7F starts from all ones and ends as 0xFFFFFF7F, which is -129; four bytes fill the
  // word and need no seed.
  if (length != 0 && length < 4 && (start_[position_] & 0x80) != 0) bits = 0xFFFFFFFFu;
  for (uint32_t i = 0; i < length; ++i) bits = (bits << 8) | start_[position_ + i];
  position_ += length;
  value = static_cast<int32_t>(bits);
  return 0;
}

int DerReader::ReadOctetString(BinaryData& out) {
  const uint32_t saved = position_;
  uint32_t length = 0;
  if (ReadTagAndLength(length) != kTagOctetString || end_ - position_ < length) {
    position_ = saved;
    return -1;
  }
  out.SetLength(0);
  if (length != 0) {
    out.Assign(start_ + position_, length);
    if (out.Length() != length) {
      position_ = saved;
      return -1;
    }
  }
  position_ += length;
  return 0;
}

}  // namespace kv
