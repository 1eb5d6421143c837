#include "streams/decrypt_output_stream.h"

namespace kv {
namespace {

// Blocks held back between writes.
constexpr uint32_t kHeldBlocks = 2;

}  // namespace

DecryptOutputStream::DecryptOutputStream(OutputStream* next, HCRYPTKEY key)
    : CipherOutputStream(next, key, kHeldBlocks, 0) {}

uint32_t DecryptOutputStream::Crypt(uint8_t* data, uint32_t* count, uint32_t /*capacity*/, uint32_t final,
                                    uint32_t* /*needed*/) {
  // A failed decryption is never repeated: the bytes may already be changed, and a second call on
  // them could pass wrong plain text as a success.
  DWORD m = *count;
  if (!CryptDecrypt(key(), 0, final != 0, 0, data, &m)) return GetLastError();
  *count = m;
  return 0;
}

}  // namespace kv
