// DataCompressOutputStream: compresses what passes into one zlib stream at level 3.
#ifndef KVARCHIV_STREAMS_DATA_COMPRESS_OUTPUT_STREAM_H_
#define KVARCHIV_STREAMS_DATA_COMPRESS_OUTPUT_STREAM_H_

#include <cstdint>

#include "base/binary_data.h"
#include "streams/compression_context.h"
#include "streams/output_stream.h"

namespace kv {

class DataCompressOutputStream : public OutputStream {
 public:
  // Starts the deflate stream; a stage whose context could not be allocated keeps no next stage
  // and fails every write.
  explicit DataCompressOutputStream(OutputStream* next);

  // Compresses the bytes (below 65536 per write) and passes what zlib produced on with final 0;
  // with final, finishes the stream and passes its end on with final. consumed = length and
  // done = 1 on success. Failures: 0xC0ED0079 (no context, a chunk failed: message 81) and
  // 0xC0ED007A (finishing failed: message 82), also set as last error.
  uint32_t Write(uint8_t* data, uint32_t length, uint32_t final, uint32_t* consumed, int* done) override;

 protected:
  // Releases the context, which ends a stream that was never finished.
  ~DataCompressOutputStream() override;

 private:
  CompressionContext* context_;
  OutputStream* next_;
  // zlib's output, reused by every write; the next stage may transform it in place.
  BinaryData output_;
};

}  // namespace kv

#endif  // KVARCHIV_STREAMS_DATA_COMPRESS_OUTPUT_STREAM_H_
