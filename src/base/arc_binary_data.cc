// ArcBinaryData and the free functions that move a buffer's content to and from a stdio file.
#include <openssl/crypto.h>

#include <cstring>
#include <new>

#include "base/binary_data.h"
#include "base/win.h"
#include "kvarchiv/kvarchiv_codes.h"
#include "base/log_messages.h"

namespace kv {

namespace {

// Message numbers of this file.
constexpr unsigned kMsgEndOfFile = 7;
constexpr unsigned kMsgWriteFailed = 44;

// Size of the line buffer of ReadBase64FromFile.
constexpr uint32_t kLineSize = 1024;

// Removes every CR and LF of a zero-terminated text in place; returns the new length.
size_t StripLineEnds(char* text) {
  size_t kept = 0;
  for (size_t i = 0; text[i] != 0; ++i) {
    if (text[i] != '\r' && text[i] != '\n') text[kept++] = text[i];
  }
  text[kept] = 0;
  return kept;
}

}  // namespace

ArcBinaryData::~ArcBinaryData() = default;

int WriteBufferToFile(ArcBinaryData buffer, FILE* file) {
  if (file == nullptr) {
    SetLastError(KVARCHIVE_E_FILE_IO);
    return 0;
  }
  if (buffer.Data() == nullptr || buffer.Length() == 0) return 1;
  // A short write is a failed write: the rest of the content never reached the file.
  if (std::fwrite(buffer.Data(), 1, buffer.Length(), file) != buffer.Length()) {
    return LogFailure(kMsgWriteFailed, KVARCHIVE_E_FILE_IO);
  }
  return 1;
}

int ReadBytesFromFile(ArcBinaryData& buffer, FILE* file, int32_t& counter, uint32_t n) {
  // The block is allocated with the buffer's slack so that the buffer can adopt it as it is.
  uint8_t* block = n <= BinaryData::kMaxLength ? new (std::nothrow) uint8_t[n + BinaryData::kSlack]() : nullptr;
  if (block == nullptr) return LogFailure(kMsgNoMemory, KVARCHIVE_E_NO_MEMORY);
  int ok = 0;
  if (file == nullptr) {
    SetLastError(KVARCHIVE_E_FILE_IO);
  } else if (std::feof(file)) {
    LogFailure(kMsgEndOfFile, KVARCHIVE_E_UNEXPECTED_EOF);
  } else if (std::fread(block, 1, n, file) < n) {
    LogFailure(kMsgReadFailed, KVARCHIVE_E_FILE_IO);
  } else {
    ok = 1;
  }
  if (!ok) {
    OPENSSL_cleanse(block, size_t{n} + BinaryData::kSlack);
    delete[] block;
    return 0;
  }
  counter = static_cast<int32_t>(static_cast<uint32_t>(counter) + n);
  buffer.Adopt(block, n + BinaryData::kSlack);
  buffer.SetLength(n);
  return 1;
}

int ReadBase64FromFile(ArcBinaryData& buffer, FILE* file, int32_t& counter, uint32_t n) {
  buffer.SetCapacity(0);
  if (file == nullptr) {
    SetLastError(KVARCHIVE_E_FILE_IO);
    return 0;
  }
  char line[kLineSize] = {};
  uint32_t count = 0;
  while (count < n) {
    uint32_t remaining = n - count;
    uint32_t before = buffer.Length();
    if (remaining == 1) {
      // A line read of size 1 would read nothing: take the last character alone.
      int c;
      do {
        c = std::fgetc(file);
      } while (c == '\r' || c == '\n');
      if (c == EOF) return LogFailure(kMsgReadFailed, KVARCHIVE_E_FILE_IO);
      buffer.AppendByte(static_cast<uint8_t>(c));
      if (buffer.Length() != before + 1) return LogFailure(kMsgNoMemory, KVARCHIVE_E_NO_MEMORY);
      count += 1;
      continue;
    }
    int size = static_cast<int>(remaining < kLineSize ? remaining : kLineSize);
    if (std::fgets(line, size, file) == nullptr) return LogFailure(kMsgReadFailed, KVARCHIVE_E_FILE_IO);
    size_t got = StripLineEnds(line);
    if (got != 0) {
      buffer.Append(line);
      if (buffer.Length() != before + got) return LogFailure(kMsgNoMemory, KVARCHIVE_E_NO_MEMORY);
      count += static_cast<uint32_t>(got);
    }
    std::memset(line, 0, sizeof line);
  }
  counter = static_cast<int32_t>(static_cast<uint32_t>(counter) + count);
  uint32_t length = buffer.Length();
  buffer.AppendByte(0);
  if (buffer.Length() != length + 1) return LogFailure(kMsgNoMemory, KVARCHIVE_E_NO_MEMORY);
  buffer.SetLength(length);
  return 1;
}

char* ReversedCopy(const void* bytes, uint32_t n) {
  char* out = new (std::nothrow) char[size_t{n} + 1]();
  if (out == nullptr) {
    LogFailure(kMsgNoMemory, KVARCHIVE_E_NO_MEMORY);
    return nullptr;
  }
  const char* in = static_cast<const char*>(bytes);
  for (uint32_t i = 0; i < n; ++i) out[i] = in[n - 1 - i];
  return out;
}

}  // namespace kv
