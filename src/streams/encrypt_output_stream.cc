#include "streams/encrypt_output_stream.h"

#include "kvarchiv/kvarchiv_codes.h"

namespace kv {
namespace {

// Blocks held back between writes.
constexpr uint32_t kHeldBlocks = 1;

}  // namespace

EncryptOutputStream::EncryptOutputStream(OutputStream* next, HCRYPTKEY key)
    : CipherOutputStream(next, key, kHeldBlocks, KVARCHIVE_E_ENCRYPT_NO_DATA) {}

uint32_t EncryptOutputStream::Crypt(uint8_t* data, uint32_t* count, uint32_t capacity, uint32_t final,
                                    uint32_t* needed) {
  DWORD m = *count;
  if (CryptEncrypt(key(), 0, final != 0, 0, data, &m, capacity)) {
    *count = m;
    return 0;
  }
  const uint32_t code = GetLastError();
  // CryptEncrypt reports the size the result needs when the pad bytes do not fit.
  if (code == ERROR_MORE_DATA) *needed = m;
  return code;
}

}  // namespace kv
