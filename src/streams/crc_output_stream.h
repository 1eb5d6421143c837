// CrcOutputStream: keeps the 16-bit file CRC of every byte that passes and hands the same buffer on
// unchanged.
#ifndef KVARCHIV_STREAMS_CRC_OUTPUT_STREAM_H_
#define KVARCHIV_STREAMS_CRC_OUTPUT_STREAM_H_

#include <cstdint>

#include "base/crc.h"
#include "streams/output_stream.h"

namespace kv {

class CrcOutputStream : public OutputStream {
 public:
  // next may be null; target (not null, the creator's) receives the running checksum.
  CrcOutputStream(OutputStream* next, uint32_t* target);

  // Runs the checksum over the bytes, stores it zero-extended in the target, and hands all five
  // arguments to the next stage.
  uint32_t Write(uint8_t* data, uint32_t length, uint32_t final, uint32_t* consumed, int* done) override;

 protected:
  ~CrcOutputStream() override;

 private:
  uint16_t crc_;
  CrcTable table_;
  uint32_t* target_;
  OutputStream* next_;
};

}  // namespace kv

#endif  // KVARCHIV_STREAMS_CRC_OUTPUT_STREAM_H_
