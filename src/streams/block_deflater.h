// BlockDeflater: one raw deflate stream, reset for every block it compresses. A block is primed
// with the input that precedes it (up to 32 KiB) as its dictionary and ended with a sync flush, or
// finished when it is the last, so that blocks compressed apart join into one deflate stream.
#ifndef KVARCHIV_STREAMS_BLOCK_DEFLATER_H_
#define KVARCHIV_STREAMS_BLOCK_DEFLATER_H_

#include <zlib.h>

#include <cstdint>

#include "base/binary_data.h"

namespace kv {

class BlockDeflater {
 public:
  // The window deflate looks back over, and so the most of the preceding input that helps.
  static constexpr uint32_t kDictionarySize = 32768;

  BlockDeflater();
  ~BlockDeflater();
  BlockDeflater(const BlockDeflater&) = delete;
  BlockDeflater& operator=(const BlockDeflater&) = delete;

  // Compresses length bytes at input, primed with dictionary_length bytes at dictionary (at most
  // kDictionarySize; 0 for the first block), and appends the deflate data to output from offset
  // (output's length is then offset + the bytes produced). last finishes the deflate stream;
  // otherwise the block ends on a byte boundary (sync flush). false when zlib fails or memory runs
  // out; output's content is then undefined.
  bool Deflate(const uint8_t* dictionary, uint32_t dictionary_length, const uint8_t* input, uint32_t length, bool last,
               BinaryData& output, uint32_t offset);

 private:
  // Starts the stream at the first block (level 3, raw deflate, window bits 15, memory level 8).
  bool Open();

  z_stream stream_;
  bool open_;
};

}  // namespace kv

#endif  // KVARCHIV_STREAMS_BLOCK_DEFLATER_H_
