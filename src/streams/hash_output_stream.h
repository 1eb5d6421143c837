// HashOutputStream: feeds every byte that passes into a CryptoAPI hash, then hands the same buffer
// on unchanged.
#ifndef KVARCHIV_STREAMS_HASH_OUTPUT_STREAM_H_
#define KVARCHIV_STREAMS_HASH_OUTPUT_STREAM_H_

#include <cstdint>

#include "base/win.h"
#include "streams/output_stream.h"

namespace kv {

class HashOutputStream : public OutputStream {
 public:
  // next may be null; hash is a valid hash handle that stays the creator's.
  HashOutputStream(OutputStream* next, HCRYPTHASH hash);

  // Sets consumed to length, hashes the bytes (failure: 0xC0ED003A, nothing is passed on) and
  // hands all five arguments to the next stage; done becomes 1 when the next stage succeeds.
  uint32_t Write(uint8_t* data, uint32_t length, uint32_t final, uint32_t* consumed, int* done) override;

 protected:
  ~HashOutputStream() override;

 private:
  OutputStream* next_;
  HCRYPTHASH hash_;
};

}  // namespace kv

#endif  // KVARCHIV_STREAMS_HASH_OUTPUT_STREAM_H_
