/*
 * Hashes each write before handing the same buffer on; the order matters, since a later stage may
 * change the bytes in place.
 */
#include "streams/hash_output_stream.h"

#include "kvarchiv/kvarchiv_codes.h"

namespace kv {

HashOutputStream::HashOutputStream(OutputStream* next, HCRYPTHASH hash) : next_(Hold(next)), hash_(hash) {}

HashOutputStream::~HashOutputStream() { Drop(next_); }

uint32_t HashOutputStream::Write(uint8_t* data, uint32_t length, uint32_t final, uint32_t* consumed, int* done) {
  // Provisional when a next stage exists: it receives the same pointer and may overwrite the
  // value.
  if (consumed != nullptr) *consumed = length;
  if (length != 0 && !CryptHashData(hash_, data, length, 0)) return KVARCHIVE_E_HASH;
  if (next_ == nullptr) return 0;
  const uint32_t status = next_->Write(data, length, final, consumed, done);
  if (status == 0 && done != nullptr) *done = 1;
  return status;
}

}  // namespace kv
