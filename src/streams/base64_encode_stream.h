// Base64EncodeStream: turns what passes into Base64 text in lines of 64 characters, each full line
// ended by CR LF; the unfinished last line is written without a line end.
#ifndef KVARCHIV_STREAMS_BASE64_ENCODE_STREAM_H_
#define KVARCHIV_STREAMS_BASE64_ENCODE_STREAM_H_

#include <cstdint>

#include "streams/output_stream.h"

namespace kv {

class Base64EncodeStream : public OutputStream {
 public:
  // Characters of a full line, and its bytes with the CR LF.
  static constexpr uint32_t kLineChars = 64;
  static constexpr uint32_t kLineBytes = kLineChars + 2;
  // Full lines gathered into one write to the next stage: a file below takes few, large writes.
  static constexpr uint32_t kBatchLines = 4096;
  static constexpr uint32_t kBatchBytes = kBatchLines * kLineBytes;

  // next may be null.
  explicit Base64EncodeStream(OutputStream* next);

  // Encodes the bytes. Full lines are gathered, across writes, and passed on kBatchLines at a time
  // with the caller's consumed and done. With final, the gathered lines go out, the last group is
  // completed with "=", a line it fills goes out with its CR LF (final set when it needs no "="),
  // and then the rest of the last line without a line end, on a write with final set. Without a
  // next stage every call returns 0. The status is the next stage's; a failed line is reported
  // even when the closing write succeeds.
  uint32_t Write(uint8_t* data, uint32_t length, uint32_t final, uint32_t* consumed, int* done) override;

 protected:
  ~Base64EncodeStream() override;

 private:
  // Appends the 4 characters of a full group to the current line, ending the line at 64.
  void PutGroup(const uint8_t* group);
  // Writes the full lines gathered so far; the current line moves to the start.
  uint32_t WriteLines(uint32_t final, uint32_t* consumed, int* done);
  // Whether kBatchLines full lines are gathered: they must go out before another line is added.
  bool BatchFull() const { return lineLength_ == 0 && textLength_ >= kBatchBytes; }
  // Ends the text: the held group of 1 to 3 bytes (or none) and the current line.
  uint32_t Close(uint32_t* consumed, int* done);

  OutputStream* next_;
  uint8_t group_[3];
  uint32_t groupCount_;
  // Full lines with their CR LF, followed by the current line.
  uint8_t text_[kBatchBytes + kLineBytes];
  uint32_t textLength_;
  uint32_t lineLength_;
};

}  // namespace kv

#endif  // KVARCHIV_STREAMS_BASE64_ENCODE_STREAM_H_
