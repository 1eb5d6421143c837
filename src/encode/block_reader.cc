#include "encode/block_reader.h"

#include <openssl/crypto.h>

#include <new>

#include "kvarchiv/kvarchiv_codes.h"

namespace kv {

BlockReader::~BlockReader() {
  if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
  // The buffer held file content; it goes the way every content buffer of the library goes.
  OPENSSL_cleanse(Buffer(), highest_);
}

DWORD BlockReader::Open(const char* path) {
  file_ = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file_ == INVALID_HANDLE_VALUE) return GetLastError();
  // A name that became a FIFO or a device since it was checked would be read for ever.
  if (GetFileType(file_) != FILE_TYPE_DISK) return KVARCHIVE_E_NOT_REGULAR_FILE;
  DWORD high = 0;
  const DWORD low = GetFileSize(file_, &high);
  if (low == INVALID_FILE_SIZE && GetLastError() != 0) return GetLastError();
  size_ = remaining_ = unread_ = (static_cast<uint64_t>(high) << 32) | low;
  if (size_ > 0) ahead_.reset(new (std::nothrow) uint8_t[kReadAheadBytes]);
  return 0;
}

DWORD BlockReader::Read(uint8_t* to, DWORD wanted, DWORD& count) {
  count = 0;
  if (unread_ < wanted) wanted = static_cast<DWORD>(unread_);
  if (!ReadFile(file_, to, wanted, &count, nullptr)) return GetLastError();
  if (count == 0 || count > wanted) return ERROR_HANDLE_EOF;
  unread_ -= count;
  return 0;
}

DWORD BlockReader::Next(DWORD capacity, uint8_t*& block, DWORD& got) {
  got = 0;
  block = Buffer();
  const DWORD wanted = remaining_ < capacity ? static_cast<DWORD>(remaining_) : capacity;
  if (wanted == 0) return 0;
  if (position_ == held_) {
    position_ = held_ = 0;
    const DWORD code = Read(Buffer(), BufferSize(), held_);
    if (held_ > highest_) highest_ = held_;
    if (code != 0) return code;
  }
  block = Buffer() + position_;
  got = held_ - position_ < wanted ? held_ - position_ : wanted;
  position_ += got;
  remaining_ -= got;
  return 0;
}

}  // namespace kv
