// DecryptOutputStream: decrypts what passes with a session key in CBC mode; the key's final call
// checks and strips the PKCS #5 pad bytes.
#ifndef KVARCHIV_STREAMS_DECRYPT_OUTPUT_STREAM_H_
#define KVARCHIV_STREAMS_DECRYPT_OUTPUT_STREAM_H_

#include <cstdint>

#include "base/win.h"
#include "streams/cipher_output_stream.h"

namespace kv {

class DecryptOutputStream : public CipherOutputStream {
 public:
  // next may be null; the key stays the creator's. At most two blocks are held back between writes.
  DecryptOutputStream(OutputStream* next, HCRYPTKEY key);

  // Write (CipherOutputStream): decrypts the caller's bytes in place. A final write to a stage that
  // holds nothing returns 0 and passes nothing on: a body without cipher text gets no final call.
  // A wrong key or damaged pad bytes fail at the final flush with the platform's code.

 protected:
  uint32_t Crypt(uint8_t* data, uint32_t* count, uint32_t capacity, uint32_t final, uint32_t* needed) override;
};

}  // namespace kv

#endif  // KVARCHIV_STREAMS_DECRYPT_OUTPUT_STREAM_H_
