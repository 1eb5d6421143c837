#include "streams/compression_context.h"

#include <algorithm>
#include <cstring>

#include "base/win.h"
#include "kvarchiv/kvarchiv_codes.h"
#include "base/log_messages.h"

namespace kv {
namespace {

// Output grows by at least this much at a time.
constexpr uint64_t kMinGrowth = 4096;
// First room and growth step of inflate output; the step doubles while zlib keeps filling it.
constexpr uint32_t kInflateStep = 20480;
// Room reserved for InflateBuffer's output, with the sizes tried when memory is short.
constexpr uint32_t kInflateRoom[] = {16384, 8192, 4096};
// The extra room FinishDeflate and FinishInflate start with, and FinishDeflate's growth step.
constexpr uint32_t kFinishRoom = 20;
constexpr uint32_t kFinishStep = 1024;

// zlib never writes through next_in; this is where it points while there is no input.
constexpr Bytef kNoInput[2] = {0, 0};
Bytef* NoInput() { return const_cast<Bytef*>(kNoInput); }

void Fail() { SetLastError(KVARCHIVE_E_ZLIB); }

}  // namespace

CompressionContext::CompressionContext() : lastResult_(0), open_(Open::kNone), excess_(false) { Reset(); }

CompressionContext::~CompressionContext() { End(); }

void CompressionContext::Reset() {
  std::memset(&stream_, 0, sizeof stream_);
  pending_.SetLength(0);
  lastResult_ = 0;
  excess_ = false;
}

void CompressionContext::End() {
  if (open_ == Open::kDeflate) deflateEnd(&stream_);
  if (open_ == Open::kInflate) inflateEnd(&stream_);
  open_ = Open::kNone;
}

int CompressionContext::InitDeflate() {
  End();
  Reset();
  if (deflateInit(&stream_, kLevel) != Z_OK) return 0;
  open_ = Open::kDeflate;
  return 1;
}

int CompressionContext::InitInflate() {
  End();
  Reset();
  if (inflateInit(&stream_) != Z_OK) {
    Fail();
    return 0;
  }
  open_ = Open::kInflate;
  return 1;
}

bool CompressionContext::Grow(BinaryData& output, uLong out_start, uint64_t by) {
  const uint64_t produced = stream_.total_out - out_start;
  const uint64_t size = uint64_t{output.Capacity()} + std::max(kMinGrowth, by);
  if (size > BinaryData::kMaxLength || !output.SetLength(static_cast<uint32_t>(size))) return false;
  stream_.next_out = output.Data() + produced;
  stream_.avail_out = output.Capacity() - static_cast<uint32_t>(produced);
  return true;
}

bool CompressionContext::Reserve(BinaryData& output, uint32_t size) {
  // Room already there is kept: a buffer reused for every chunk must not grow with each one.
  return output.Capacity() >= size + BinaryData::kSlack || output.SetCapacity(size);
}

int CompressionContext::DeflateChunk(const BinaryData& input, BinaryData& output) {
  return DeflateChunk(input.Data(), input.Length(), output);
}

int CompressionContext::DeflateChunk(const uint8_t* bytes, uint32_t count, BinaryData& output) {
  // zlib takes all input it is given room for, so the pending input is nearly always empty: the
  // caller's bytes are then read where they lie instead of being copied (and wiped) first.
  const bool direct = pending_.Length() == 0;
  if (!direct && count != 0 && !pending_.AppendBytes(bytes, count)) {
    KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, kMsgNoMemory);
    return 0;
  }
  const uint32_t total = direct ? count : pending_.Length();
  if (total >= kMaxStep) return 0;
  if (total == 0) {
    output.ResetLength();
    return 1;
  }
  stream_.next_in = direct ? const_cast<Bytef*>(bytes) : pending_.Data();
  stream_.avail_in = total;
  if (!output.SetLength(total)) return 0;
  stream_.next_out = output.Data();
  stream_.avail_out = output.Capacity();
  const uLong in_start = stream_.total_in;
  const uLong out_start = stream_.total_out;
  for (;;) {
    lastResult_ = deflate(&stream_, Z_NO_FLUSH);
    if (lastResult_ != Z_OK && lastResult_ != Z_STREAM_END) return 0;
    if (stream_.avail_in == 0 || stream_.avail_out != 0) break;
    if (!Grow(output, out_start, stream_.avail_in)) return 0;
  }
  const uint32_t taken = static_cast<uint32_t>(stream_.total_in - in_start);
  if (!direct) {
    pending_.DropFront(taken);
  } else if (taken < total && !pending_.AppendBytes(bytes + taken, total - taken)) {
    KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, kMsgNoMemory);
    return 0;
  }
  // The caller's bytes do not outlive the call: zlib is left pointing at the pending input.
  stream_.next_in = pending_.Length() != 0 ? pending_.Data() : NoInput();
  stream_.avail_in = pending_.Length();
  const uint32_t produced = static_cast<uint32_t>(stream_.total_out - out_start);
  if (produced == 0) {
    output.ResetLength();
    return 1;
  }
  return output.SetLength(produced);
}

int CompressionContext::FinishDeflate(BinaryData& output) {
  if (!output.SetLength(stream_.avail_in + kFinishRoom)) return 0;
  stream_.next_out = output.Data();
  stream_.avail_out = output.Capacity();
  if (stream_.next_in == nullptr && stream_.avail_in == 0) stream_.next_in = NoInput();
  const uLong out_start = stream_.total_out;
  for (;;) {
    lastResult_ = deflate(&stream_, Z_FINISH);
    if (lastResult_ == Z_STREAM_END) break;
    if (lastResult_ != Z_OK || !Grow(output, out_start, kFinishStep)) return 0;
  }
  output.SetLength(static_cast<uint32_t>(stream_.total_out - out_start));
  if (stream_.avail_in != 0) return 0;
  open_ = Open::kNone;
  return deflateEnd(&stream_) == Z_OK;
}

int CompressionContext::RunInflate(BinaryData& output, bool from_pending) {
  const uLong out_start = stream_.total_out;
  stream_.next_out = output.Data();
  stream_.avail_out = output.Capacity();
  uint64_t step = kInflateStep;
  for (;;) {
    const uLong in_start = stream_.total_in;
    lastResult_ = inflate(&stream_, Z_PARTIAL_FLUSH);
    if (from_pending) {
      pending_.DropFront(static_cast<uint32_t>(stream_.total_in - in_start));
      stream_.next_in = pending_.Data();
    }
    if (lastResult_ == Z_OK && stream_.avail_in != 0 && stream_.avail_out == 0) {
      if (!Grow(output, out_start, step)) {
        Fail();
        return 0;
      }
      step *= 2;
      continue;
    }
    if (lastResult_ == Z_OK || lastResult_ == Z_STREAM_END) break;
    Fail();
    output.SetLength(0);
    return 0;
  }
  // The output is reused for every chunk: it is written over, not wiped, between chunks.
  const uint32_t produced = static_cast<uint32_t>(stream_.total_out - out_start);
  if (produced == 0) {
    output.ResetLength();
    return 1;
  }
  return output.SetLength(produced);
}

int CompressionContext::InflateChunk(const BinaryData& input, BinaryData& output) {
  if (input.Length() == 0) {
    output.SetLength(0);
    KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, kMsgNoInput);
    Fail();
    return 0;
  }
  // With nothing pending (the usual case) zlib reads the chunk where it lies; only what it leaves
  // is kept, as it would have been kept had the chunk gone through the pending input.
  const bool direct = pending_.Length() == 0;
  if (!direct && !pending_.AppendBytes(input.Data(), input.Length())) {
    KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, kMsgNoMemory);
    Fail();
    return 0;
  }
  const uint32_t total = direct ? input.Length() : pending_.Length();
  if (total >= kMaxStep) {
    KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, kMsgInputTooLong);
    Fail();
    return 0;
  }
  output.ResetLength();
  if (!Reserve(output, kInflateStep)) {
    Fail();
    return 0;
  }
  stream_.next_in = direct ? const_cast<Bytef*>(input.Data()) : pending_.Data();
  stream_.avail_in = total;
  int ok = RunInflate(output, !direct);
  if (direct) {
    if (stream_.avail_in != 0 && !pending_.AppendBytes(stream_.next_in, stream_.avail_in)) {
      KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, kMsgNoMemory);
      Fail();
      ok = 0;
    }
    // The caller's bytes do not outlive the call.
    stream_.next_in = pending_.Length() != 0 ? pending_.Data() : NoInput();
    stream_.avail_in = pending_.Length();
  }
  return ok;
}

int CompressionContext::InflateBuffer(const uint8_t* bytes, uint32_t count, BinaryData& output) {
  if (count >= kMaxStep) {
    KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, kMsgInputTooLong);
    Fail();
    return 0;
  }
  output.ResetLength();
  if (!Reserve(output, kInflateRoom[0]) && !Reserve(output, kInflateRoom[1]) && !Reserve(output, kInflateRoom[2])) {
    Fail();
    return 0;
  }
  stream_.next_in = const_cast<Bytef*>(bytes);
  stream_.avail_in = count;
  const int ok = RunInflate(output, false);
  // Input left over can only follow the end of the stream. The caller's bytes do not outlive the
  // call, so zlib is pointed away from them and the leftover is remembered instead.
  if (ok && stream_.avail_in != 0) excess_ = true;
  stream_.next_in = NoInput();
  stream_.avail_in = 0;
  return ok;
}

int CompressionContext::FinishInflate(BinaryData& output) {
  if (!output.SetLength(stream_.avail_in + kFinishRoom)) {
    Fail();
    return 0;
  }
  stream_.next_out = output.Data();
  stream_.avail_out = output.Capacity();
  if (stream_.next_in == nullptr && stream_.avail_in == 0) stream_.next_in = NoInput();
  const uLong out_start = stream_.total_out;
  for (;;) {
    lastResult_ = inflate(&stream_, Z_FINISH);
    if (lastResult_ == Z_STREAM_END) break;
    // With Z_FINISH zlib reports a full output as Z_BUF_ERROR: that wants room, not input.
    const bool full = (lastResult_ == Z_OK || lastResult_ == Z_BUF_ERROR) && stream_.avail_out == 0;
    if (!full || !Grow(output, out_start, uint64_t{stream_.avail_in} + kFinishRoom)) {
      Fail();
      return 0;
    }
  }
  output.SetLength(static_cast<uint32_t>(stream_.total_out - out_start));
  const bool trailing = stream_.avail_in != 0 || excess_;
  open_ = Open::kNone;
  if (inflateEnd(&stream_) != Z_OK || trailing) {
    Fail();
    return 0;
  }
  return 1;
}

}  // namespace kv
