// DataExpandOutputStream: decompresses one zlib stream, gathering small writes until at least
// 4096 bytes are at hand.
#ifndef KVARCHIV_STREAMS_DATA_EXPAND_OUTPUT_STREAM_H_
#define KVARCHIV_STREAMS_DATA_EXPAND_OUTPUT_STREAM_H_

#include <cstdint>

#include "base/binary_data.h"
#include "streams/compression_context.h"
#include "streams/output_stream.h"

namespace kv {

class DataExpandOutputStream : public OutputStream {
 public:
  // Writes that together stay below this many bytes are only collected.
  static constexpr uint32_t kCollect = 4096;
  // A write below this size is appended to bytes already collected rather than inflated alone.
  static constexpr uint32_t kSmallWrite = 1024;

  // Starts the inflate stream; a stage whose context could not be allocated keeps no next stage
  // and fails every write that is not only collected.
  explicit DataExpandOutputStream(OutputStream* next);

  // Sets consumed to length; collects or decompresses the bytes and passes the output on with
  // final 0; with final, finishes the stream and passes its end on with final. done = 1 on success
  // unless the bytes were only collected. A final write to a stage that never received a byte ends
  // the stream unfinished and passes an empty final write on. Failures: 0xC0ED0079 (no context,
  // a chunk failed or 65536 bytes or more at once: message 81) and 0xC0ED007A (truncated stream,
  // bytes after its end: message 82), also set as last error.
  uint32_t Write(uint8_t* data, uint32_t length, uint32_t final, uint32_t* consumed, int* done) override;

 protected:
  // Releases the context, which ends a stream that was never finished.
  ~DataExpandOutputStream() override;

 private:
  // Inflates count bytes and passes the output on with final 0.
  uint32_t Expand(const uint8_t* bytes, uint32_t count);

  CompressionContext* context_;
  OutputStream* next_;
  BinaryData collection_;
  // zlib's output, reused by every write.
  BinaryData output_;
};

}  // namespace kv

#endif  // KVARCHIV_STREAMS_DATA_EXPAND_OUTPUT_STREAM_H_
