/*
 * Deflates what passes through and hands the result to the next stage. A chunk's output goes on
 * with final 0 even during a final write, because the end of the zlib stream still has to follow
 * it. A failed chunk or a failing next stage skips the finish, so no end is passed on behind a
 * gap.
 */
#include "streams/data_compress_output_stream.h"

#include <new>

#include "base/log_messages.h"
#include "base/win.h"
#include "kvarchiv/kvarchiv_codes.h"

namespace kv {

DataCompressOutputStream::DataCompressOutputStream(OutputStream* next)
    : context_(new (std::nothrow) CompressionContext()), next_(nullptr) {
  if (context_ == nullptr) return;
  // A stream that did not start fails at its first write, when zlib refuses it.
  context_->InitDeflate();
  next_ = Hold(next);
}

DataCompressOutputStream::~DataCompressOutputStream() {
  delete context_;
  Drop(next_);
}

uint32_t DataCompressOutputStream::Write(uint8_t* data, uint32_t length, uint32_t final, uint32_t* consumed,
                                         int* done) {
  if (context_ == nullptr) return KVARCHIVE_E_COMPRESS_CHUNK;
  uint32_t status = 0;
  if (length != 0) {
    if (!context_->DeflateChunk(data, length, output_)) {
      KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, kMsgChunkFailed);
      SetLastError(KVARCHIVE_E_COMPRESS_CHUNK);
      status = KVARCHIVE_E_COMPRESS_CHUNK;
    } else if (output_.Length() != 0) {
      // zlib may hold input back and produce nothing yet; the next stage is then not called.
      status = Pass(next_, output_.Data(), output_.Length(), 0);
    }
  }
  if (final != 0 && status == 0) {
    if (!context_->FinishDeflate(output_)) {
      KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, kMsgFinishFailed);
      SetLastError(KVARCHIVE_E_COMPRESS_FINISH);
      status = KVARCHIVE_E_COMPRESS_FINISH;
    } else {
      status = Pass(next_, output_.Data(), output_.Length(), final);
    }
  }
  // After a failure both values stay as the caller set them.
  if (status == 0) {
    if (consumed != nullptr) *consumed = length;
    if (done != nullptr) *done = 1;
  }
  return status;
}

}  // namespace kv
