// CipherOutputStream: the plan that EncryptOutputStream and DecryptOutputStream share. Whole
// blocks are transformed in the caller's buffer; a short tail is held back so that every cipher
// call but the last carries whole blocks and the last one carries the final flag and data.
#ifndef KVARCHIV_STREAMS_CIPHER_OUTPUT_STREAM_H_
#define KVARCHIV_STREAMS_CIPHER_OUTPUT_STREAM_H_

#include <cstdint>

#include "base/binary_data.h"
#include "base/win.h"
#include "streams/output_stream.h"

namespace kv {

class CipherOutputStream : public OutputStream {
 public:
  // consumed grows by the caller's bytes taken (held back or handed to the cipher); done is never
  // set. The next stage receives the result with null consumed and done, and the final flag on the
  // call that carries the cipher's final block. Failures return the platform's code (8 when
  // memory for the holdback or a final block runs out, message 55); a stage whose key is missing
  // or has no block length fails every write with NTE_BAD_KEY.
  uint32_t Write(uint8_t* data, uint32_t length, uint32_t final, uint32_t* consumed, int* done) override;

  // Block length of the key in bytes; 0 when the key has none.
  uint32_t BlockSize() const { return blockSize_; }

 protected:
  // Takes a reference to next; reads the key's block length and reserves the holdback of
  // held_blocks blocks (the key stays the creator's). empty_result is the status of a write of
  // nothing while nothing is held back.
  CipherOutputStream(OutputStream* next, HCRYPTKEY key, uint32_t held_blocks, uint32_t empty_result);
  // Releases the next stage; the holdback wipes itself.
  ~CipherOutputStream() override;

  // Runs the cipher in place over *count bytes of a buffer of capacity bytes and sets *count to the
  // result's length. 0, or the platform's code; *needed then receives the buffer size that would
  // take the result when only room was missing (else it stays 0).
  virtual uint32_t Crypt(uint8_t* data, uint32_t* count, uint32_t capacity, uint32_t final, uint32_t* needed) = 0;

  HCRYPTKEY key() const { return key_; }

 private:
  // Runs the cipher over the holdback and passes the result on; the holdback is then empty.
  uint32_t Flush(uint32_t final);
  // Runs the cipher over n bytes where they lie and passes them on; consumed grows by n.
  uint32_t Direct(uint8_t* data, uint32_t n, uint32_t final, uint32_t* consumed);

  OutputStream* next_;
  HCRYPTKEY key_;
  uint32_t blockSize_;
  uint32_t heldBlocks_;
  uint32_t emptyResult_;
  BinaryData holdback_;
};

}  // namespace kv

#endif  // KVARCHIV_STREAMS_CIPHER_OUTPUT_STREAM_H_
