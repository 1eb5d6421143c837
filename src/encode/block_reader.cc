#include "encode/block_reader.h"

namespace kv {

BlockReader::~BlockReader() {
  if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
}

DWORD BlockReader::Open(const char* path) {
  file_ = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file_ == INVALID_HANDLE_VALUE) return GetLastError();
  DWORD high = 0;
  const DWORD low = GetFileSize(file_, &high);
  if (low == INVALID_FILE_SIZE && GetLastError() != 0) return GetLastError();
  size_ = remaining_ = (static_cast<uint64_t>(high) << 32) | low;
  return 0;
}

DWORD BlockReader::Next(uint8_t* block, DWORD capacity, DWORD& got) {
  got = 0;
  const DWORD wanted = remaining_ < capacity ? static_cast<DWORD>(remaining_) : capacity;
  DWORD count = 0;
  if (!ReadFile(file_, block, wanted, &count, nullptr)) return GetLastError();
  if (count == 0 || count > wanted) return ERROR_HANDLE_EOF;
  got = count;
  remaining_ -= count;
  return 0;
}

}  // namespace kv
