// BlockReader: a file read from its start in blocks, up to the size it had when it was opened,
// as the worker reads its sources and its temporary bodies.
#ifndef KVARCHIV_ENCODE_BLOCK_READER_H_
#define KVARCHIV_ENCODE_BLOCK_READER_H_

#include <cstdint>

#include "base/win.h"

namespace kv {

class BlockReader {
 public:
  BlockReader() = default;
  // Closes the file.
  ~BlockReader();
  BlockReader(const BlockReader&) = delete;
  BlockReader& operator=(const BlockReader&) = delete;

  // Opens the file for sequential reading, shared for reading, and takes its size once. 0, or the
  // platform's error.
  DWORD Open(const char* path);
  // The size taken at the open.
  uint64_t Size() const { return size_; }
  // Bytes of that size not read yet.
  uint64_t Remaining() const { return remaining_; }
  // Reads the next block, of up to capacity bytes and never past the size, into block; got is its
  // length. 0, the platform's error, or ERROR_HANDLE_EOF when the file ends before its size, so
  // that a file that became shorter ends the reading rather than being read again for ever.
  DWORD Next(uint8_t* block, DWORD capacity, DWORD& got);

 private:
  HANDLE file_ = INVALID_HANDLE_VALUE;
  uint64_t size_ = 0;
  uint64_t remaining_ = 0;
};

}  // namespace kv

#endif  // KVARCHIV_ENCODE_BLOCK_READER_H_
