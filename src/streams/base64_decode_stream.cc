#include "streams/base64_decode_stream.h"

#include <cstring>

#include "base/base64.h"
#include "streams/base64_block_decoder.h"

namespace kv {
namespace {

// Table values besides the alphabet's 0 to 63.
constexpr int32_t kSkip = -1;
constexpr int32_t kPadValue = 64;

struct DecodeTable {
  int32_t value[256];
};

// Every byte value: its character value, 64 for "=", or kSkip (line breaks, spaces, anything else).
constexpr DecodeTable MakeDecodeTable() {
  DecodeTable t{};
  for (int32_t& v : t.value) v = kSkip;
  for (int32_t i = 0; i < 64; ++i) t.value[static_cast<uint8_t>(kBase64Alphabet[i])] = i;
  t.value[static_cast<uint8_t>(kBase64Pad)] = kPadValue;
  return t;
}
constexpr DecodeTable kValues = MakeDecodeTable();

// For the bulk of the text: table k holds each character's value already moved to its place in a
// group's 24 bits, so four lookups ORed give the group; anything but the 64 characters sets kBad.
constexpr uint32_t kBad = 0x80000000u;
struct PlacedTables {
  uint32_t placed[4][256];
};

constexpr PlacedTables MakePlacedTables() {
  PlacedTables t{};
  for (int k = 0; k < 4; ++k)
    for (int c = 0; c < 256; ++c) {
      const int32_t v = kValues.value[c];
      t.placed[k][c] = v >= 0 && v < 64 ? static_cast<uint32_t>(v) << (18 - 6 * k) : kBad;
    }
  return t;
}
constexpr PlacedTables kPlaced = MakePlacedTables();

}  // namespace

Base64DecodeStream::Base64DecodeStream(OutputStream* next)
    : next_(Hold(next)), group_{}, groupCount_(0), outLength_(0) {}

Base64DecodeStream::~Base64DecodeStream() { Drop(next_); }

void Base64DecodeStream::PutGroup() {
  const uint32_t x0 = group_[0], x1 = group_[1], x2 = group_[2], x3 = group_[3];
  uint8_t* out = out_ + outLength_;
  out[0] = static_cast<uint8_t>(((x0 << 2) & 255) | (x1 >> 4));
  uint32_t n = 1;
  if (x2 != kPadValue) {
    out[1] = static_cast<uint8_t>(((x1 << 4) & 255) | (x2 >> 2));
    n = 2;
    if (x3 != kPadValue) {
      out[2] = static_cast<uint8_t>(((x2 << 6) & 255) | x3);
      n = 3;
    }
  }
  outLength_ += n;
  groupCount_ = 0;
}

uint32_t Base64DecodeStream::WriteBytes(uint32_t final) {
  const uint32_t status = Pass(next_, out_, outLength_, final);
  outLength_ = 0;
  return status;
}

uint32_t Base64DecodeStream::Write(uint8_t* data, uint32_t length, uint32_t final, uint32_t* consumed, int* done) {
  if (consumed != nullptr) *consumed = length;
  uint32_t status = 0;
  if (length == 0) {
    if (final != 0) {
      // A closing group cut short by the end of the text gives the bytes it completes.
      if (groupCount_ >= 2) {
        for (uint32_t i = groupCount_; i < 4; ++i) group_[i] = kPadValue;
        PutGroup();
      }
      groupCount_ = 0;
      status = WriteBytes(final);
    }
    if (done != nullptr) *done = 1;
    return status;
  }
  // A group is decoded only once another alphabet character follows it in the same call: the
  // characters after the last one of them can complete no group that may be decoded now.
  uint32_t stop = length;
  while (stop > 0 && kValues.value[data[stop - 1]] < 0) --stop;
  const auto room = [this, &status] {
    if (outLength_ + 3 > kBatchBytes) status = WriteBytes(0);
    return status == 0;
  };
  if (stop > 0 && groupCount_ == 4 && room()) PutGroup();
  uint32_t pos = 0;
  while (pos < stop && status == 0) {
    // Whole groups of four alphabet characters, the bulk of every text. The output position is kept
    // in locals: byte stores may alias the members, which would otherwise be reloaded every group.
    if (groupCount_ == 0 && pos + 4 < stop) {
      if (kBatchBytes - outLength_ < 3 && (status = WriteBytes(0)) != 0) break;
      const uint8_t* p = data + pos;
      const uint8_t* const limit = data + stop;
      uint8_t* out = out_ + outLength_;
      uint8_t* const out_end = out + (kBatchBytes - outLength_) / 3 * 3;
      const bool blocks = HasBase64BlockDecoder();
      while (limit - p > 4 && out != out_end) {
        // 32 characters at once where they are all of the alphabet and another follows them.
        if (blocks && limit - p > kBlockChars && out_end - out >= kBlockBytes && DecodeBase64Block(p, out)) {
          p += kBlockChars;
          out += kBlockBytes;
          continue;
        }
        const uint32_t x =
            kPlaced.placed[0][p[0]] | kPlaced.placed[1][p[1]] | kPlaced.placed[2][p[2]] | kPlaced.placed[3][p[3]];
        if ((x & kBad) != 0) {
          // Line ends between groups are skipped here, so that a line costs no trip through the
          // character-by-character path; any other character goes there.
          if (p[0] == '\r' && p[1] == '\n') {
            p += 2;
            continue;
          }
          if (p[0] == '\n') {
            ++p;
            continue;
          }
          break;
        }
        // The three bytes in order with one more after them, which the next group writes over
        // (out_ has a byte of room past the batch for the last one).
        const uint8_t bytes[4] = {static_cast<uint8_t>(x >> 16), static_cast<uint8_t>(x >> 8), static_cast<uint8_t>(x),
                                  0};
        std::memcpy(out, bytes, 4);
        out += 3;
        p += 4;
      }
      outLength_ = static_cast<uint32_t>(out - out_);
      pos = static_cast<uint32_t>(p - data);
      // A full batch is passed on at the top of the loop before the groups go on.
      if (out == out_end && limit - p > 4) continue;
      if (pos >= stop) break;
    }
    const int32_t v = kValues.value[data[pos++]];
    if (v < 0) continue;
    group_[groupCount_++] = static_cast<uint8_t>(v);
    if (groupCount_ == 4 && pos < stop && room()) PutGroup();
  }
  if (status == 0 && outLength_ > 0) status = WriteBytes(0);
  if (done != nullptr) *done = 1;
  return status;
}

}  // namespace kv
