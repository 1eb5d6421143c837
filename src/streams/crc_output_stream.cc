/*
 * Folds the written bytes into a running CRC, then forwards the write.
 */
#include "streams/crc_output_stream.h"

namespace kv {

CrcOutputStream::CrcOutputStream(OutputStream* next, uint32_t* target) : crc_(0), target_(target), next_(Hold(next)) {
  BuildCrcTable(table_);
}

CrcOutputStream::~CrcOutputStream() { Drop(next_); }

uint32_t CrcOutputStream::Write(uint8_t* data, uint32_t length, uint32_t final, uint32_t* consumed, int* done) {
  // Until bytes arrive, the target keeps its creator's value.
  if (length != 0) {
    // Must come before the forwarding, since a later stage may transform the buffer in place.
    UpdateCrc(table_, crc_, data, length);
    *target_ = crc_;
  }
  if (next_ == nullptr) return 0;
  return next_->Write(data, length, final, consumed, done);
}

}  // namespace kv
