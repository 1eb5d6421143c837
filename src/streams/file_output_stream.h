// FileOutputStream: the tail of every chain; writes what reaches it to a file of its own.
#ifndef KVARCHIV_STREAMS_FILE_OUTPUT_STREAM_H_
#define KVARCHIV_STREAMS_FILE_OUTPUT_STREAM_H_

#include <cstdint>

#include "base/win.h"
#include "streams/output_stream.h"

namespace kv {

class FileOutputStream : public OutputStream {
 public:
  // No file open, total 0.
  FileOutputStream();

  // Writes all bytes (final is ignored); consumed counts what was written and done becomes 1 when
  // all is written. Without an open file: 0 for an empty write, else 0xC0ED001A. A failed write
  // returns the platform's code (message 96).
  uint32_t Write(uint8_t* data, uint32_t length, uint32_t final, uint32_t* consumed, int* done) override;
  // Creates or truncates the file at path (made full where it fits), creating its folders first;
  // the file is not shared. 0, or the code of the folder creation or of the file creation
  // (message 33 with the path and the code); total restarts at 0.
  virtual uint32_t Open(const char* path);
  // Writes CR LF, then the bytes in lines of 64 each ended by CR LF; total grows by the bytes
  // alone. 0 without an open file or bytes; otherwise 0 or the code of the first failed write.
  virtual uint32_t WriteLines(const uint8_t* data, uint32_t length);

  // Content bytes written since Open; line ends added by WriteLines are not counted.
  uint64_t Total() const { return total_; }
  // Whether a file is open.
  bool IsOpen() const { return file_ != INVALID_HANDLE_VALUE; }

 protected:
  // Closes the file.
  ~FileOutputStream() override;

 private:
  // Writes all bytes, repeating after short writes; written grows by what was written. 0 or the
  // platform's code (message 96).
  uint32_t WriteAll(const uint8_t* data, uint32_t length, uint32_t* written);

  HANDLE file_;
  uint64_t total_;
};

}  // namespace kv

#endif  // KVARCHIV_STREAMS_FILE_OUTPUT_STREAM_H_
