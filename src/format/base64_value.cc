#include "format/base64_value.h"

#include <openssl/crypto.h>

#include <cstring>

#include "base/win.h"
#include "base/base64.h"
#include "kvarchiv/kvarchiv_codes.h"
#include "base/log_messages.h"

namespace kv {
namespace {

// Log message: memory exhausted.

int NoMemory() {
  KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, kMsgNoMemory);
  SetLastError(KVARCHIVE_E_NO_MEMORY);
  return 0;
}

}  // namespace

int Base64Value::Fill(const char* text) {
  text_.SetCapacity(0);
  bytes_.SetCapacity(0);
  if (text == nullptr) {
    SetLastError(KVARCHIVE_E_BAD_CIPHER_PARAMS);
    return 0;
  }
  const size_t length = std::strlen(text);
  if (length == 0) return 1;
  if (length >= BinaryData::kMaxLength) return NoMemory();
  text_.Append(text);
  if (text_.Length() != length) return NoMemory();
  uint32_t n = static_cast<uint32_t>(length);
  uint8_t* decoded = DecodeBase64Text(text, n);
  if (decoded == nullptr) {
    // The decoder leaves n as it was for a text it refuses, and sets it to 0 without memory.
    return n == 0 ? 0 : 1;
  }
  bytes_.Assign(decoded, n);
  const bool copied = bytes_.Length() == n;
  OPENSSL_cleanse(decoded, n);
  delete[] decoded;
  return copied ? 1 : NoMemory();
}

int Base64Value::FillReversed(const char* text) {
  if (!Fill(text)) return 0;
  bytes_.Reverse();
  return 1;
}

const char* Base64Value::Text() const {
  // Append put a terminator after the content, and the block keeps it.
  return text_.Length() == 0 ? nullptr : reinterpret_cast<const char*>(text_.Data());
}

}  // namespace kv
