#include "base/base64.h"

#include <openssl/crypto.h>

#include <cstring>
#include <new>

#include "base/local_string.h"
#include "base/win.h"
#include "kvarchiv/kvarchiv_codes.h"
#include "base/log_messages.h"

namespace kv {
namespace {

// Log message for exhausted memory.

// Decoding table values besides 0 to 63.
constexpr int8_t kSkip = -1;
constexpr int8_t kPad = -2;

struct DecodeTable {
  int8_t value[256];
};

// Every byte outside the alphabet and "=" (all of which lie in 0x20 to 0x7A) maps to kSkip,
// so one lookup replaces the range check.
constexpr DecodeTable MakeDecodeTable() {
  DecodeTable t{};
  for (int8_t& v : t.value) v = kSkip;
  for (int i = 0; i < 64; ++i) t.value[static_cast<unsigned char>(kBase64Alphabet[i])] = static_cast<int8_t>(i);
  t.value[static_cast<unsigned char>(kBase64Pad)] = kPad;
  return t;
}
constexpr DecodeTable kDecode = MakeDecodeTable();

// Writes Base64Length(n) characters for n bytes.
void EncodeChars(const uint8_t* in, uint32_t n, char* out) {
  const uint32_t whole = n - n % 3;
  uint32_t i = 0;
  for (; i < whole; i += 3) {
    const uint32_t g = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8) | in[i + 2];
    *out++ = kBase64Alphabet[g >> 18];
    *out++ = kBase64Alphabet[(g >> 12) & 63];
    *out++ = kBase64Alphabet[(g >> 6) & 63];
    *out++ = kBase64Alphabet[g & 63];
  }
  if (n - whole == 1) {
    *out++ = kBase64Alphabet[in[i] >> 2];
    *out++ = kBase64Alphabet[(in[i] & 3) << 4];
    *out++ = kBase64Pad;
    *out++ = kBase64Pad;
  } else if (n - whole == 2) {
    *out++ = kBase64Alphabet[in[i] >> 2];
    *out++ = kBase64Alphabet[((in[i] & 3) << 4) | (in[i + 1] >> 4)];
    *out++ = kBase64Alphabet[(in[i + 1] & 15) << 2];
    *out++ = kBase64Pad;
  }
}

struct DecodeResult {
  bool padInSecond;  // "=" came as the second character of a group
  int state;         // 0 to 3: characters of the unfinished group
  uint32_t written;  // bytes written to out
};

// The group state machine of both decoders over at most limit characters, stopping at a zero
// byte. "=" ends a group after its third or fourth character and is skipped between groups, so
// concatenated blocks decode one after the other. Writes at most 3 bytes per 4 characters.
DecodeResult DecodeGroups(const char* text, size_t limit, uint8_t* out) {
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  size_t pos = 0;
  uint32_t i = 0;
  int state = 0;
  uint32_t prev = 0;
  while (pos < limit) {
    if (state == 0) {
      // Whole groups of four alphabet characters, the bulk of every text; checked one by one
      // so a terminating zero stops the look-ahead.
      while (limit - pos >= 4) {
        const int a = kDecode.value[s[pos]];
        if (a < 0) break;
        const int b = kDecode.value[s[pos + 1]];
        if (b < 0) break;
        const int c = kDecode.value[s[pos + 2]];
        if (c < 0) break;
        const int d = kDecode.value[s[pos + 3]];
        if (d < 0) break;
        out[i] = static_cast<uint8_t>((a << 2) | (b >> 4));
        out[i + 1] = static_cast<uint8_t>((b << 4) | (c >> 2));
        out[i + 2] = static_cast<uint8_t>((c << 6) | d);
        i += 3;
        pos += 4;
      }
      if (pos >= limit) break;
    }
    const unsigned char ch = s[pos++];
    if (ch == 0) break;
    const int v = kDecode.value[ch];
    if (v == kSkip) continue;
    if (v == kPad) {
      if (state == 1) return {true, state, i};
      state = 0;
      continue;
    }
    switch (state) {
      case 0:
        break;
      case 1:
        out[i++] = static_cast<uint8_t>((prev << 2) | (v >> 4));
        break;
      case 2:
        out[i++] = static_cast<uint8_t>((prev << 4) | (v >> 2));
        break;
      default:
        out[i++] = static_cast<uint8_t>((prev << 6) | v);
        break;
    }
    state = (state + 1) & 3;
    prev = static_cast<uint32_t>(v);
  }
  return {false, state, i};
}

// Decoded bytes may be key blobs or signatures: wiped before the block goes back.
void WipeAndDelete(uint8_t* block, size_t size) {
  OPENSSL_cleanse(block, size);
  delete[] block;
}

}  // namespace

unsigned EncodeBase64(const void* bytes, uint32_t n, BinaryData& out) {
  if (bytes == nullptr) n = 0;
  const uint64_t reserve = uint64_t{n} * 4 / 3 + 6;
  if (reserve > BinaryData::kMaxLength || !out.SetCapacity(static_cast<uint32_t>(reserve))) return 0;
  const uint32_t count = Base64Length(n);
  EncodeChars(static_cast<const uint8_t*>(bytes), n, reinterpret_cast<char*>(out.Data()));
  out.SetLength(count);
  return count;
}

int LocalString::SetBase64Of(const void* bytes, unsigned count) {
  Release();
  if (bytes == nullptr || count == 0) return 0;
  const uint32_t length = Base64Length(count);
  // A length not above the byte count means the size wrapped.
  if (length <= count || !Allocate(length)) return 0;
  EncodeChars(static_cast<const uint8_t*>(bytes), count, Buffer());
  return 1;
}

int BinaryData::FromBase64(const char* text) {
  if (text == nullptr) return 0;
  const size_t length = std::strlen(text);
  if (length > kMaxLength || !SetLength(static_cast<uint32_t>(length))) return 0;
  const DecodeResult r = DecodeGroups(text, length, Data());
  if (r.padInSecond || r.state != 0) return 0;
  // Most of the text was not Base64; one byte from "QQ==" and any 4-character text are accepted.
  if (r.written < length / 2 && r.written != 1 && length != 4) return 0;
  SetLength(r.written);
  return 1;
}

uint8_t* DecodeBase64Text(const char* text, uint32_t& n) {
  if (text == nullptr) return nullptr;
  // 3n in 64 bits: the 32-bit product wraps for texts above 1.4 GB and would undersize the block.
  const size_t size = static_cast<size_t>(uint64_t{n} * 3 / 4 + 10);
  uint8_t* block = new (std::nothrow) uint8_t[size]();
  if (block == nullptr) {
    KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, kMsgNoMemory);
    SetLastError(KVARCHIVE_E_NO_MEMORY);
    n = 0;
    return nullptr;
  }
  const DecodeResult r = DecodeGroups(text, n, block);
  if (r.padInSecond) {
    WipeAndDelete(block, size);
    return nullptr;
  }
  n = r.written;
  return block;
}

void BinaryData::DecodeBase64InPlace() {
  if (Data() == nullptr) return;
  uint32_t n = Length();
  AppendByte(0);
  uint8_t* decoded = DecodeBase64Text(reinterpret_cast<const char*>(Data()), n);
  if (decoded == nullptr) return;
  SetCapacity(0);
  uint8_t* block = new (std::nothrow) uint8_t[n + kSlack]();
  if (block == nullptr) {
    KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, kMsgNoMemory);
    SetLastError(KVARCHIVE_E_NO_MEMORY);
  } else {
    std::memcpy(block, decoded, n);
    Adopt(block, n + kSlack);
    SetLength(n);
  }
  WipeAndDelete(decoded, n);
}

}  // namespace kv
