/*
 * Inflates what passes through and hands the plain bytes to the next stage. Small writes gather in
 * collection_ until they reach the threshold or a final write comes; the gathered bytes are always
 * inflated before the current ones, which keeps the zlib stream in order. The stream's end is
 * checked only once everything before it was inflated and passed on.
 */
#include "streams/data_expand_output_stream.h"

#include <new>

#include "base/win.h"
#include "kvarchiv/kvarchiv_codes.h"
#include "base/log_messages.h"

namespace kv {
namespace {

uint32_t ChunkFailed() {
  KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, kMsgChunkFailed);
  SetLastError(KVARCHIVE_E_COMPRESS_CHUNK);
  return KVARCHIVE_E_COMPRESS_CHUNK;
}

}  // namespace

DataExpandOutputStream::DataExpandOutputStream(OutputStream* next)
    : context_(new (std::nothrow) CompressionContext()), next_(nullptr) {
  if (context_ == nullptr) return;
  // A stream that did not start fails at its first inflate, when zlib refuses it.
  context_->InitInflate();
  next_ = Hold(next);
  collection_.SetCapacity(kCollect);
}

DataExpandOutputStream::~DataExpandOutputStream() {
  delete context_;
  Drop(next_);
}

uint32_t DataExpandOutputStream::Expand(const uint8_t* bytes, uint32_t count) {
  if (!context_->InflateBuffer(bytes, count, output_)) return ChunkFailed();
  if (output_.Length() == 0) return 0;
  return Pass(next_, output_.Data(), output_.Length(), 0);
}

uint32_t DataExpandOutputStream::Write(uint8_t* data, uint32_t length, uint32_t final, uint32_t* consumed, int* done) {
  // Set before anything can fail, so a failed write reports the full length too.
  if (consumed != nullptr) *consumed = length;
  // A failed append would lose the bytes collected so far.
  const auto collect = [this](const uint8_t* bytes, uint32_t count) {
    if (count == 0 || collection_.AppendBytes(bytes, count)) return true;
    KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, kMsgNoMemory);
    return false;
  };
  // With 4000 bytes collected, a write of 95 is only kept, while one of 96 reaches 4096 and
  // inflates. The sum is taken in 64 bits so that a huge length cannot wrap below the threshold.
  if (final == 0 && uint64_t{collection_.Length()} + length < kCollect)
    return collect(data, length) ? 0 : ChunkFailed();
  if (context_ == nullptr) return KVARCHIVE_E_COMPRESS_CHUNK;
  uint32_t status = 0;
  uint32_t own = length;
  if (collection_.Length() != 0) {
    // At most 4095 bytes are waiting here, so joining up to 1023 more gives 5118 at the most, well
    // below the chunk limit of 65536. Larger writes are inflated separately, which saves the copy.
    if (length < kSmallWrite) {
      if (!collect(data, length)) return ChunkFailed();
      own = 0;
    }
    status = Expand(collection_.Data(), collection_.Length());
    // Emptied after a failure as well, so the same bytes are never inflated twice.
    collection_.ResetLength();
  }
  if (own != 0 && status == 0) status = Expand(data, own);
  if (final != 0) {
    if (status != 0) return status;
    if (!context_->HasInput()) {
      // An empty body (an empty file) carries no zlib stream at all: there is nothing to finish.
      context_->End();
      status = Pass(next_, output_.Data(), 0, final);
    } else if (!context_->FinishInflate(output_)) {
      KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, kMsgFinishFailed);
      SetLastError(KVARCHIVE_E_COMPRESS_FINISH);
      return KVARCHIVE_E_COMPRESS_FINISH;
    } else {
      status = Pass(next_, output_.Data(), output_.Length(), final);
    }
  }
  if (status == 0 && done != nullptr) *done = 1;
  return status;
}

}  // namespace kv
