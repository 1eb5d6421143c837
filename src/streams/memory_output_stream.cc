/*
 * Appends every write to one growing buffer, up to a fixed limit.
 */
#include "streams/memory_output_stream.h"

#include <cstring>

#include "base/log_messages.h"

namespace kv {

MemoryOutputStream::MemoryOutputStream(uint32_t expected, uint32_t most) : most_(most) {
  // Only a hint: without the room the buffer grows as bytes arrive.
  if (expected != 0) bytes_.Reserve(expected < most ? expected : most);
}

uint32_t MemoryOutputStream::Write(uint8_t* data, uint32_t length, uint32_t, uint32_t* consumed, int* done) {
  if (length != 0) {
    const uint32_t used = bytes_.Length();
    // In 64 bits, 4294967290 used plus 10 gives 4294967300 and fails the limit; in 32 bits it
    // would wrap to 4 and pass.
    const uint64_t needed = uint64_t{used} + length;
    if (needed > most_ || !bytes_.Reserve(needed) || !bytes_.SetLength(static_cast<uint32_t>(needed))) {
      KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, kMsgNoMemory);
      return ERROR_NOT_ENOUGH_MEMORY;
    }
    // Data() is read only after Reserve, which may have moved the buffer.
    std::memcpy(bytes_.Data() + used, data, length);
  }
  if (consumed != nullptr) *consumed = length;
  if (done != nullptr) *done = 1;
  return 0;
}

}  // namespace kv
