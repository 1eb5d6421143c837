#include "streams/block_deflater.h"

#include <cstring>

#include "streams/compression_context.h"

namespace kv {
namespace {

// Room added whenever zlib fills the output before it is done.
constexpr uint32_t kGrowth = 16384;
// A sync flush ends the block with an empty stored block (up to 5 bytes with the bits before it).
constexpr uint32_t kFlushBytes = 16;

}  // namespace

BlockDeflater::BlockDeflater() : open_(false) { std::memset(&stream_, 0, sizeof stream_); }

BlockDeflater::~BlockDeflater() {
  if (open_) deflateEnd(&stream_);
}

bool BlockDeflater::Open() {
  std::memset(&stream_, 0, sizeof stream_);
  // Negative window bits: raw deflate; the owner writes the zlib header and trailer once.
  if (deflateInit2(&stream_, CompressionContext::kLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return false;
  }
  open_ = true;
  return true;
}

bool BlockDeflater::Deflate(const uint8_t* dictionary, uint32_t dictionary_length, const uint8_t* input,
                            uint32_t length, bool last, BinaryData& output, uint32_t offset) {
  if (!open_ && !Open()) return false;
  // A reset stream forgets the previous block entirely: a block's bytes depend on its own input
  // and dictionary only, whichever deflater compresses it.
  if (deflateReset(&stream_) != Z_OK) return false;
  if (dictionary_length > kDictionarySize) {
    dictionary += dictionary_length - kDictionarySize;
    dictionary_length = kDictionarySize;
  }
  if (dictionary_length != 0 && deflateSetDictionary(&stream_, dictionary, dictionary_length) != Z_OK) {
    return false;
  }
  uint64_t room = uint64_t{offset} + deflateBound(&stream_, length) + kFlushBytes;
  if (!output.Reserve(room)) return false;
  stream_.next_in = const_cast<Bytef*>(input);
  stream_.avail_in = length;
  uint32_t produced = offset;
  const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
  for (;;) {
    const uint32_t capacity = output.Capacity() - BinaryData::kSlack;
    stream_.next_out = output.Data() + produced;
    stream_.avail_out = capacity - produced;
    const int result = deflate(&stream_, flush);
    produced = capacity - stream_.avail_out;
    if (result == Z_STREAM_END) break;
    if (result != Z_OK && result != Z_BUF_ERROR) return false;
    if (stream_.avail_out != 0) {
      // A sync flush is complete once zlib stops with output room to spare; a finish that stops
      // so has nothing left to go on with.
      if (!last) break;
      return false;
    }
    if (!output.Reserve(uint64_t{capacity} + kGrowth)) return false;
  }
  stream_.next_in = nullptr;
  stream_.next_out = nullptr;
  return output.SetLength(produced) != 0;
}

}  // namespace kv
