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

// Largest line read of ReadBase64FromFile: at most 1023 characters per read.
constexpr uint32_t kLineSize = 1024;
// Room ReadBase64FromFile reserves at first; a longer text grows it by doubling (Reserve).
constexpr uint32_t kFirstTextRoom = 1u << 20;

// Keeps, of a line read of size bytes at text, the characters before its first zero byte except CR
// and LF, moved to its start; returns their count.
uint32_t KeepLineText(char* text, uint32_t size) {
  const void* zero = std::memchr(text, 0, size);
  size_t length = zero != nullptr ? static_cast<size_t>(static_cast<const char*>(zero) - text) : size;
  // A line read stops after its line feed: only the last character can be one.
  if (length != 0 && text[length - 1] == '\n') --length;
  char* cr = static_cast<char*>(std::memchr(text, '\r', length));
  if (cr == nullptr) return static_cast<uint32_t>(length);
  char* out = cr;
  for (const char* p = cr + 1; p < text + length; ++p) {
    if (*p != '\r' && *p != '\n') *out++ = *p;
  }
  return static_cast<uint32_t>(out - text);
}

// Reads exactly n bytes into block: 0 with 0xC0ED001A for a null file or a short read (message 43),
// 0xC0ED001B when the end-of-file indicator was already set (message 7).
int ReadExactly(uint8_t* block, FILE* file, uint32_t n) {
  if (file == nullptr) {
    SetLastError(KVARCHIVE_E_FILE_IO);
    return 0;
  }
  if (std::feof(file)) return LogFailure(kMsgFraming, KVARCHIVE_E_UNEXPECTED_EOF);
  if (std::fread(block, 1, n, file) < n) return LogFailure(kMsgReadFailed, KVARCHIVE_E_FILE_IO);
  return 1;
}

// Leaves the characters kept so far as the content of a read that failed.
int FailRead(BinaryData& buffer, uint32_t count, unsigned message, DWORD code) {
  buffer.SetLength(count);
  return LogFailure(message, code);
}

}  // namespace

ArcBinaryData::~ArcBinaryData() = default;

int WriteBufferToFile(ArcBinaryData buffer, FILE* file) {
  return WriteBytesToFile(buffer.Data(), buffer.Length(), file);
}

int WriteBytesToFile(const void* bytes, uint32_t count, FILE* file) {
  if (file == nullptr) {
    SetLastError(KVARCHIVE_E_FILE_IO);
    return 0;
  }
  if (bytes == nullptr || count == 0) return 1;
  // A short write is a failed write: the rest of the content never reached the file.
  if (std::fwrite(bytes, 1, count, file) != count) return LogFailure(kMsgWriteFailed, KVARCHIVE_E_FILE_IO);
  return 1;
}

int ReadBytesFromFile(ArcBinaryData& buffer, FILE* file, int32_t& counter, uint32_t n) {
  // The block is allocated with the buffer's slack so that the buffer can adopt it as it is.
  uint8_t* block = n <= BinaryData::kMaxLength ? new (std::nothrow) uint8_t[n + BinaryData::kSlack]() : nullptr;
  if (block == nullptr) return LogFailure(kMsgNoMemory, KVARCHIVE_E_NO_MEMORY);
  if (!ReadExactly(block, file, n)) {
    OPENSSL_cleanse(block, size_t{n} + BinaryData::kSlack);
    delete[] block;
    return 0;
  }
  counter = static_cast<int32_t>(static_cast<uint32_t>(counter) + n);
  buffer.Adopt(block, n + BinaryData::kSlack);
  buffer.SetLength(n);
  return 1;
}

int ReadBytesFromFileInPlace(ArcBinaryData& buffer, FILE* file, int32_t& counter, uint32_t n) {
  if (!buffer.Reserve(n, n)) return LogFailure(kMsgNoMemory, KVARCHIVE_E_NO_MEMORY);
  if (!ReadExactly(buffer.Data(), file, n)) return 0;
  counter = static_cast<int32_t>(static_cast<uint32_t>(counter) + n);
  buffer.SetLength(n);
  return 1;
}

int ReadBase64FromFile(ArcBinaryData& buffer, FILE* file, int32_t& counter, uint32_t n) {
  buffer.SetCapacity(0);
  return ReadBase64FromFileInPlace(buffer, file, counter, n);
}

int ReadBase64FromFileInPlace(ArcBinaryData& buffer, FILE* file, int32_t& counter, uint32_t n) {
  if (file == nullptr) {
    SetLastError(KVARCHIVE_E_FILE_IO);
    return 0;
  }
  // The text and its terminator, reserved at once (up to a first size): every line is read
  // straight into place.
  const uint64_t most = uint64_t{n} + 1;
  if (!buffer.Reserve(most < kFirstTextRoom ? most : kFirstTextRoom, most)) {
    return LogFailure(kMsgNoMemory, KVARCHIVE_E_NO_MEMORY);
  }
  uint32_t count = 0;
  while (count < n) {
    const uint32_t remaining = n - count;
    const uint32_t size = remaining < kLineSize ? remaining : kLineSize;
    if (!buffer.Reserve(uint64_t{count} + size, most)) {
      return FailRead(buffer, count, kMsgNoMemory, KVARCHIVE_E_NO_MEMORY);
    }
    if (remaining == 1) {
      // A line read of size 1 would read nothing: take the last character alone.
      int c;
      do {
        c = std::fgetc(file);
      } while (c == '\r' || c == '\n');
      if (c == EOF) return FailRead(buffer, count, kMsgReadFailed, KVARCHIVE_E_FILE_IO);
      buffer.Data()[count] = static_cast<uint8_t>(c);
      count += 1;
      continue;
    }
    char* line = reinterpret_cast<char*>(buffer.Data()) + count;
    if (std::fgets(line, static_cast<int>(size), file) == nullptr) {
      return FailRead(buffer, count, kMsgReadFailed, KVARCHIVE_E_FILE_IO);
    }
    count += KeepLineText(line, size);
  }
  if (!buffer.Reserve(most, most)) return FailRead(buffer, count, kMsgNoMemory, KVARCHIVE_E_NO_MEMORY);
  counter = static_cast<int32_t>(static_cast<uint32_t>(counter) + count);
  buffer.SetLength(count);
  buffer.Data()[count] = 0;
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
