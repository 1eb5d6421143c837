// Base64DecodeStream: turns Base64 text back into bytes; line breaks and every other character
// outside the alphabet are skipped, so text with or without a line end after its last line is
// read alike.
#ifndef KVARCHIV_STREAMS_BASE64_DECODE_STREAM_H_
#define KVARCHIV_STREAMS_BASE64_DECODE_STREAM_H_

#include <cstdint>

#include "streams/output_stream.h"

namespace kv {

class Base64DecodeStream : public OutputStream {
 public:
  // Decoded bytes gathered into one write to the next stage; below the 65536 bytes that the
  // decompression stage takes at once, with room for the decryption stage's holdback.
  static constexpr uint32_t kBatchBytes = 49152;

  // next may be null.
  explicit Base64DecodeStream(OutputStream* next);

  // Sets consumed to length and done to 1 on every return. Decodes every group that another
  // alphabet character follows in the same call and passes the bytes on in one call with final 0
  // (at most kBatchBytes per call); the group that ends the call's text stays held. The closing
  // write (length 0, final set) decodes the held group, 0 to 3 bytes, and passes it on with final
  // set. A held group of 2 or 3 characters without "=" gives the bytes it completes. The status is
  // the next stage's.
  uint32_t Write(uint8_t* data, uint32_t length, uint32_t final, uint32_t* consumed, int* done) override;

 protected:
  ~Base64DecodeStream() override;

 private:
  // Decodes the held group into the output and empties it.
  void PutGroup();
  // Passes the decoded bytes on and empties the output.
  uint32_t WriteBytes(uint32_t final);

  OutputStream* next_;
  // Character values 0 to 63, or 64 for "=".
  uint8_t group_[4];
  uint32_t groupCount_;
  // Room past the batch takes the scratch bytes of the bulk loop's wide stores.
  uint8_t out_[kBatchBytes + 8];
  uint32_t outLength_;
};

}  // namespace kv

#endif  // KVARCHIV_STREAMS_BASE64_DECODE_STREAM_H_
