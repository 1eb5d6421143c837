// BlockReader: a file read from its start in blocks, up to the size it had when it was opened,
// as the worker reads its sources and its temporary bodies. The file is read ahead in large pieces,
// so the blocks the caller asks for cost no system call each.
#ifndef KVARCHIV_ENCODE_BLOCK_READER_H_
#define KVARCHIV_ENCODE_BLOCK_READER_H_

#include <cstdint>
#include <memory>

#include "base/win.h"

namespace kv {

class BlockReader {
 public:
  // Bytes read from the file at once when the read-ahead buffer could be made, and when it
  // could not.
  static constexpr DWORD kReadAheadBytes = 256 * 1024;
  static constexpr DWORD kFallbackBytes = 8192;

  BlockReader() = default;
  // Closes the file and wipes what was read ahead.
  ~BlockReader();
  BlockReader(const BlockReader&) = delete;
  BlockReader& operator=(const BlockReader&) = delete;

  // Opens the file for sequential reading, shared for reading, and takes its size once. 0, the
  // platform's error, or KVARCHIVE_E_NOT_REGULAR_FILE for a FIFO, device or folder.
  DWORD Open(const char* path);
  // The size taken at the open.
  uint64_t Size() const { return size_; }
  // Bytes of that size not handed out yet.
  uint64_t Remaining() const { return remaining_; }
  // Hands out the next block, of up to capacity bytes and never past the size: block points at it
  // in the reader's buffer (the caller may change the bytes in place; they stay until the next
  // call) and got is its length. 0, the platform's error, or ERROR_HANDLE_EOF when the file ends
  // before its size, so that a file that became shorter ends the reading rather than being read
  // again for ever.
  DWORD Next(DWORD capacity, uint8_t*& block, DWORD& got);

 private:
  // Reads up to wanted bytes of the file (never past the size) into to; count is what came.
  DWORD Read(uint8_t* to, DWORD wanted, DWORD& count);
  // The buffer blocks are read into and its size.
  uint8_t* Buffer() { return ahead_ != nullptr ? ahead_.get() : fallback_; }
  DWORD BufferSize() const { return ahead_ != nullptr ? kReadAheadBytes : kFallbackBytes; }

  HANDLE file_ = INVALID_HANDLE_VALUE;
  uint64_t size_ = 0;
  uint64_t remaining_ = 0;
  // Bytes of the size not yet read from the file.
  uint64_t unread_ = 0;
  // The read-ahead buffer (absent when memory was short: the small one takes its place), the
  // position of its next byte, the bytes it holds and the most it held.
  std::unique_ptr<uint8_t[]> ahead_;
  uint8_t fallback_[kFallbackBytes];
  DWORD position_ = 0;
  DWORD held_ = 0;
  DWORD highest_ = 0;
};

}  // namespace kv

#endif  // KVARCHIV_ENCODE_BLOCK_READER_H_
