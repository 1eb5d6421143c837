#include "streams/cipher_output_stream.h"

#include <cstring>

#include "kvarchiv/kvarchiv_codes.h"
#include "base/log_messages.h"

namespace kv {
namespace {

// Log messages of this file.

uint32_t NoMemory() {
  KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, kMsgNoMemory);
  return ERROR_NOT_ENOUGH_MEMORY;
}

void Add(uint32_t* consumed, uint32_t n) {
  if (consumed != nullptr) *consumed += n;
}

}  // namespace

CipherOutputStream::CipherOutputStream(OutputStream* next, HCRYPTKEY key, uint32_t held_blocks, uint32_t empty_result)
    : next_(Hold(next)), key_(0), blockSize_(0), heldBlocks_(held_blocks), emptyResult_(empty_result) {
  if (key == 0) return;
  key_ = key;
  DWORD bits = 0;
  DWORD size = sizeof bits;
  CryptGetKeyParam(key, KP_BLOCKLEN, reinterpret_cast<BYTE*>(&bits), &size, 0);
  blockSize_ = bits / 8;
  holdback_.SetCapacity(heldBlocks_ * blockSize_);
}

CipherOutputStream::~CipherOutputStream() { Drop(next_); }

uint32_t CipherOutputStream::Flush(uint32_t final) {
  uint32_t m = holdback_.Length();
  uint32_t needed = 0;
  uint32_t code = Crypt(holdback_.Data(), &m, holdback_.Capacity(), final, &needed);
  if (code != 0 && needed > holdback_.Capacity()) {
    if (!holdback_.SetCapacity(needed)) return NoMemory();
    m = holdback_.Length();
    code = Crypt(holdback_.Data(), &m, holdback_.Capacity(), final, &needed);
  }
  if (code != 0) return code;
  const uint32_t status = Pass(next_, holdback_.Data(), m, final);
  holdback_.SetLength(0);
  return status;
}

uint32_t CipherOutputStream::Direct(uint8_t* data, uint32_t n, uint32_t final, uint32_t* consumed) {
  uint32_t m = n;
  uint32_t needed = 0;
  uint32_t code = Crypt(data, &m, n, final, &needed);
  if (code == 0) {
    const uint32_t status = Pass(next_, data, m, final);
    Add(consumed, n);
    return status;
  }
  // Only a result that lacked room (the pad bytes of a final block) is worth a second call.
  if (needed <= n) return code;
  BinaryData copy;
  if (!copy.SetCapacity(needed)) return NoMemory();
  std::memcpy(copy.Data(), data, n);
  m = n;
  code = Crypt(copy.Data(), &m, copy.Capacity(), final, &needed);
  if (code != 0) return code;
  const uint32_t status = Pass(next_, copy.Data(), m, final);
  Add(consumed, n);
  return status;
}

uint32_t CipherOutputStream::Write(uint8_t* data, uint32_t length, uint32_t final, uint32_t* consumed, int* /*done*/) {
  // The plan divides by the block length: a key without one (a stream cipher) is not served.
  if (blockSize_ == 0) return static_cast<uint32_t>(NTE_BAD_KEY);
  const uint32_t limit = heldBlocks_ * blockSize_;
  uint32_t status = 0;
  bool rest = false;
  const uint32_t held = holdback_.Length();
  if (held > 0) {
    if (length == 0) {
      // Only the final flush below, if final is set.
    } else if (uint64_t{held} + length > limit) {
      // Top the holdback up to its limit, pass it on, and treat the rest as fresh input.
      const uint32_t take = limit - held;
      if (take != 0 && !holdback_.AppendBytes(data, take)) return NoMemory();
      Add(consumed, take);
      data += take;
      length -= take;
      status = Flush(0);
      if (status != 0) return status;
      rest = true;
    } else {
      if (!holdback_.AppendBytes(data, length)) return NoMemory();
      Add(consumed, length);
    }
  } else if (length == 0) {
    status = emptyResult_;
  } else {
    rest = true;
  }
  if (rest) {
    if (final != 0) {
      status = Direct(data, length, final, consumed);
    } else {
      // Keep the last block (or the partial one) back: the cipher's final call needs data.
      uint32_t r = length % blockSize_;
      if (r == 0) r = blockSize_;
      holdback_.Assign(data + length - r, r);
      if (holdback_.Length() != r) return NoMemory();
      Add(consumed, r);
      if (length > r) return Direct(data, length - r, 0, consumed);
    }
  }
  if (final != 0 && status == 0 && holdback_.Length() > 0) status = Flush(final);
  return status;
}

}  // namespace kv
