// CompressionContext: one zlib stream (RFC 1950 wrapper) with the input zlib has not yet taken.
// The compression stages and the synchronous decryptor drive it; results are 1 or 0.
#ifndef KVARCHIV_STREAMS_COMPRESSION_CONTEXT_H_
#define KVARCHIV_STREAMS_COMPRESSION_CONTEXT_H_

#include <zlib.h>

#include <cstdint>

#include "base/binary_data.h"

namespace kv {

class CompressionContext {
 public:
  // zlib's level for deflate: speed before ratio.
  static constexpr int kLevel = 3;
  // The input handed to zlib in one step, pending bytes included, stays below this.
  static constexpr uint32_t kMaxStep = 65536;

  CompressionContext();
  // Ends a stream that was started and never finished, so that an early release leaks nothing.
  ~CompressionContext();
  CompressionContext(const CompressionContext&) = delete;
  CompressionContext& operator=(const CompressionContext&) = delete;

  // Starts a deflate stream at kLevel (window bits 15, memory level 8). 1 when zlib accepted it.
  int InitDeflate();
  // Starts an inflate stream. 0 with last error 0xC0ED004F when zlib refused.
  int InitInflate();
  // Compresses the input without flushing; output receives what this call produced (maybe none).
  // 0 on a zlib error or when 65536 or more bytes would be pending.
  int DeflateChunk(const BinaryData& input, BinaryData& output);
  // The same for count bytes at bytes, without copying them into a buffer first.
  int DeflateChunk(const uint8_t* bytes, uint32_t count, BinaryData& output);
  // Flushes with Z_FINISH and ends the stream; output receives the last compressed bytes.
  int FinishDeflate(BinaryData& output);
  // Decompresses through the pending input. Empty input: message 25; 65536 or more pending:
  // message 24; both and every zlib error leave last error 0xC0ED004F.
  int InflateChunk(const BinaryData& input, BinaryData& output);
  // Decompresses count bytes of the caller's directly. 65536 or more: message 24; failures leave
  // last error 0xC0ED004F.
  int InflateBuffer(const uint8_t* bytes, uint32_t count, BinaryData& output);
  // Drives inflate to the end of the stream and ends it; output receives the last bytes. A
  // truncated or damaged stream, bytes after its end, or a failed end give 0 with 0xC0ED004F.
  int FinishInflate(BinaryData& output);
  // Ends an open stream without finishing it (nothing when none is open).
  void End();

  // Whether zlib has taken any input since the stream was started.
  bool HasInput() const { return stream_.total_in != 0; }
  // Result of the most recent deflate or inflate call.
  int LastResult() const { return lastResult_; }

 private:
  enum class Open { kNone, kDeflate, kInflate };

  // Clears the stream fields (zlib's default allocator), the pending input and the last result.
  void Reset();
  // Enlarges output by max(4096, by) bytes after the produced bytes counted from out_start, and
  // points zlib at the new room. false when the buffer cannot grow.
  bool Grow(BinaryData& output, uLong out_start, uint64_t by);
  // Makes sure output has room for at least size bytes; zlib writes from its start.
  bool Reserve(BinaryData& output, uint32_t size);
  // The inflate loop shared by InflateChunk and InflateBuffer; drops what zlib took from the
  // pending input when it is the source.
  int RunInflate(BinaryData& output, bool from_pending);

  z_stream stream_;
  ArcBinaryData pending_;
  int lastResult_;
  Open open_;
  // InflateBuffer left bytes that follow the end of the stream; FinishInflate refuses them.
  bool excess_;
};

}  // namespace kv

#endif  // KVARCHIV_STREAMS_COMPRESSION_CONTEXT_H_
