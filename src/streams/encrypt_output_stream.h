// EncryptOutputStream: encrypts what passes with a session key in CBC mode; the key's final call
// adds the PKCS #5 pad bytes.
#ifndef KVARCHIV_STREAMS_ENCRYPT_OUTPUT_STREAM_H_
#define KVARCHIV_STREAMS_ENCRYPT_OUTPUT_STREAM_H_

#include <cstdint>

#include "base/win.h"
#include "streams/cipher_output_stream.h"

namespace kv {

class EncryptOutputStream : public CipherOutputStream {
 public:
  // next may be null; the key stays the creator's. At most one block is held back between writes.
  EncryptOutputStream(OutputStream* next, HCRYPTKEY key);

  // Write (CipherOutputStream): encrypts the caller's bytes in place. Finishing a stream that
  // never received a byte returns 0xC0ED0028 without a final cipher call. The cipher text of a
  // stream is its plain length rounded down to whole blocks, plus one block.

 protected:
  uint32_t Crypt(uint8_t* data, uint32_t* count, uint32_t capacity, uint32_t final, uint32_t* needed) override;
};

}  // namespace kv

#endif  // KVARCHIV_STREAMS_ENCRYPT_OUTPUT_STREAM_H_
