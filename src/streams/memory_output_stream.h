// MemoryOutputStream: the tail of a chain whose bytes are kept in memory instead of a file, for a
// body that is made ahead of the archive's writer and written whole once its section is due.
#ifndef KVARCHIV_STREAMS_MEMORY_OUTPUT_STREAM_H_
#define KVARCHIV_STREAMS_MEMORY_OUTPUT_STREAM_H_

#include <cstdint>

#include "base/binary_data.h"
#include "streams/output_stream.h"

namespace kv {

class MemoryOutputStream : public OutputStream {
 public:
  // expected: bytes to make room for at once (the buffer still grows past it); most: the most the
  // stream takes, so that a source that grew cannot take memory without bound.
  MemoryOutputStream(uint32_t expected, uint32_t most);

  // Appends all bytes; consumed counts them and done becomes 1. 0, or 8 when memory runs out or
  // the bytes would pass the most the stream takes (message 55); nothing is kept of that write.
  uint32_t Write(uint8_t* data, uint32_t length, uint32_t final, uint32_t* consumed, int* done) override;

  // What the stream took.
  const BinaryData& Bytes() const { return bytes_; }
  // Bytes taken, as FileOutputStream::Total counts them.
  uint64_t Total() const { return bytes_.Length(); }

 protected:
  // The buffer wipes itself.
  ~MemoryOutputStream() override = default;

 private:
  BinaryData bytes_;
  const uint32_t most_;
};

}  // namespace kv

#endif  // KVARCHIV_STREAMS_MEMORY_OUTPUT_STREAM_H_
