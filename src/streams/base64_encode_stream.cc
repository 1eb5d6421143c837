#include "streams/base64_encode_stream.h"

#include <cstring>

#include "base/base64.h"
#include "streams/base64_block_encoder.h"

namespace kv {
namespace {

// Bytes of a group and characters they become.
constexpr uint32_t kGroupBytes = 3;
constexpr uint32_t kGroupChars = 4;

// The two characters of every 12-bit value, so that a group of 3 bytes takes two lookups.
struct PairTable {
  uint8_t pair[4096][2];
};

constexpr PairTable MakePairTable() {
  PairTable t{};
  for (int v = 0; v < 4096; ++v) {
    t.pair[v][0] = static_cast<uint8_t>(kBase64Alphabet[v >> 6]);
    t.pair[v][1] = static_cast<uint8_t>(kBase64Alphabet[v & 63]);
  }
  return t;
}
constexpr PairTable kPairs = MakePairTable();

// Writes the 4 characters of the group b0 b1 b2.
inline void EncodeGroup(const uint8_t* b, uint8_t* out) {
  const uint32_t v = (uint32_t{b[0]} << 16) | (uint32_t{b[1]} << 8) | b[2];
  std::memcpy(out, kPairs.pair[v >> 12], 2);
  std::memcpy(out + 2, kPairs.pair[v & 0xFFF], 2);
}

}  // namespace

Base64EncodeStream::Base64EncodeStream(OutputStream* next)
    : next_(Hold(next)), group_{}, groupCount_(0), textLength_(0), lineLength_(0) {}

Base64EncodeStream::~Base64EncodeStream() { Drop(next_); }

void Base64EncodeStream::PutGroup(const uint8_t* group) {
  uint8_t* out = text_ + textLength_;
  EncodeGroup(group, out);
  textLength_ += kGroupChars;
  lineLength_ += kGroupChars;
  if (lineLength_ == kLineChars) {
    out[4] = '\r';
    out[5] = '\n';
    textLength_ += 2;
    lineLength_ = 0;
  }
}

uint32_t Base64EncodeStream::WriteLines(uint32_t final, uint32_t* consumed, int* done) {
  const uint32_t full = textLength_ - lineLength_;
  const uint32_t status = next_->Write(text_, full, final, consumed, done);
  std::memmove(text_, text_ + full, lineLength_);
  textLength_ = lineLength_;
  return status;
}

uint32_t Base64EncodeStream::Close(uint32_t* consumed, int* done) {
  bool filled = false;
  if (groupCount_ > 0) {
    const uint32_t pad = kGroupBytes - groupCount_;
    for (uint32_t i = groupCount_; i < kGroupBytes; ++i) group_[i] = 0;
    groupCount_ = 0;
    if (pad == 0) {
      PutGroup(group_);
      filled = lineLength_ == 0;
    } else {
      // A group with "=" stays on its line and gets no line end, even when it fills the line.
      uint8_t* out = text_ + textLength_;
      EncodeGroup(group_, out);
      for (uint32_t i = kGroupChars - pad; i < kGroupChars; ++i) out[i] = kBase64Pad;
      textLength_ += kGroupChars;
      lineLength_ += kGroupChars;
    }
  }
  if (textLength_ > lineLength_) {
    // A line that the last group filled is the text's last one when no "=" follows.
    const uint32_t status = WriteLines(filled ? 1 : 0, consumed, done);
    // A failed line must not be hidden behind the success of the closing write.
    if (status != 0) {
      textLength_ = lineLength_ = 0;
      return status;
    }
  }
  const uint32_t status = next_->Write(text_, textLength_, 1, consumed, done);
  textLength_ = lineLength_ = 0;
  return status;
}

uint32_t Base64EncodeStream::Write(uint8_t* data, uint32_t length, uint32_t final, uint32_t* consumed, int* done) {
  if (next_ == nullptr) return 0;
  if (length == 0) return final != 0 ? Close(consumed, done) : 0;
  uint32_t pos = 0;
  if (groupCount_ > 0) {
    while (groupCount_ < kGroupBytes && pos < length) group_[groupCount_++] = data[pos++];
    if (groupCount_ < kGroupBytes || (pos == length && final != 0)) return final != 0 ? Close(consumed, done) : 0;
    PutGroup(group_);
    groupCount_ = 0;
    if (BatchFull()) {
      const uint32_t status = WriteLines(0, consumed, done);
      if (status != 0) return status;
    }
  }
  // With final the last group (1 to 3 bytes) is left for Close, which completes it.
  const uint32_t left = length - pos;
  const uint32_t groups = final != 0 ? (left - 1) / kGroupBytes : left / kGroupBytes;
  const uint8_t* p = data + pos;
  const uint8_t* const groups_end = p + groups * kGroupBytes;
  // Working copies: stores into the text could otherwise alias the members on every group.
  uint32_t text_length = textLength_;
  uint32_t line_length = lineLength_;
  constexpr uint32_t kLineBytesIn = kLineChars / kGroupChars * kGroupBytes;
  const bool blocks = HasBase64BlockEncoder();
  const uint8_t* const data_end = data + length;
  while (p < groups_end) {
    if (line_length == 0 && groups_end - p >= kLineBytesIn) {
      // A whole line at once, the bulk of every body: two vector blocks where the processor has
      // them and the second block's read stays inside the caller's bytes.
      uint8_t* out = text_ + text_length;
      if (blocks && data_end - p >= kEncodeBlockBytes + kEncodeBlockReads) {
        EncodeBase64Block(p, out);
        EncodeBase64Block(p + kEncodeBlockBytes, out + kEncodeBlockChars);
        p += kLineBytesIn;
        out += kLineChars;
      } else {
        for (uint32_t i = 0; i < kLineChars / kGroupChars; ++i, p += kGroupBytes, out += kGroupChars)
          EncodeGroup(p, out);
      }
      out[0] = '\r';
      out[1] = '\n';
      text_length += kLineBytes;
    } else {
      EncodeGroup(p, text_ + text_length);
      p += kGroupBytes;
      text_length += kGroupChars;
      line_length += kGroupChars;
      if (line_length == kLineChars) {
        text_[text_length++] = '\r';
        text_[text_length++] = '\n';
        line_length = 0;
      }
    }
    if (line_length == 0 && text_length >= kBatchBytes) {
      textLength_ = text_length;
      lineLength_ = line_length;
      const uint32_t status = WriteLines(0, consumed, done);
      if (status != 0) return status;
      text_length = textLength_;
      line_length = lineLength_;
    }
  }
  textLength_ = text_length;
  lineLength_ = line_length;
  const uint8_t* end = data + length;
  while (p < end) group_[groupCount_++] = *p++;
  return final != 0 ? Close(consumed, done) : 0;
}

}  // namespace kv
