// FileOutputStream: the tail of every chain; writes what reaches it to a file of its own. Small
// writes are gathered into one buffer so the file sees few large writes whatever the pieces.
#ifndef KVARCHIV_STREAMS_FILE_OUTPUT_STREAM_H_
#define KVARCHIV_STREAMS_FILE_OUTPUT_STREAM_H_

#include <cstdint>
#include <memory>

#include "base/win.h"
#include "streams/output_stream.h"
#include "streams/write_observer.h"

namespace kv {

class FileOutputStream : public OutputStream {
 public:
  // No file open, total 0.
  FileOutputStream();

  // Bytes gathered before they are written in one piece; larger writes go to the file directly.
  static constexpr uint32_t kGatherBytes = 256 * 1024;

  // Takes all bytes; consumed counts them and done becomes 1. Gathered bytes reach the file when
  // the buffer fills, on a final write, on Flush and when the stream closes. Without an open file:
  // 0 for an empty write, else 0xC0ED001A. A failed write returns the platform's code (message 96);
  // consumed then counts this call's bytes that reached the file, and Total what the file holds.
  uint32_t Write(uint8_t* data, uint32_t length, uint32_t final, uint32_t* consumed, int* done) override;
  // Creates or truncates the file at path (made full where it fits), creating its folders first;
  // the file is not shared. 0, or the code of the folder creation or of the file creation
  // (message 33 with the path and the code); total restarts at 0.
  virtual uint32_t Open(const char* path);
  // Creates a new file at path, never an existing name and never through a link; no folder is
  // made. attributes go to the creation (FILE_ATTRIBUTE_TEMPORARY: private while written); the
  // file may be renamed while open. 0, or the platform's code (message 33 with the path and code).
  uint32_t OpenNew(const char* path, DWORD attributes);
  // The open file's handle (INVALID_HANDLE_VALUE without one), for what is set through it; it
  // stays the stream's.
  HANDLE Handle() const { return file_; }
  // Writes CR LF, then the bytes in lines of 64 each ended by CR LF; total grows by the bytes
  // alone. 0 without an open file or bytes; otherwise 0 or the code of the failed write, after
  // which the rest of the block is not written.
  virtual uint32_t WriteLines(const uint8_t* data, uint32_t length);
  // Writes the gathered bytes. 0, or the platform's code of the failed write (message 96); the
  // gathered bytes are dropped either way.
  uint32_t Flush();

  // Writes length bytes at offset of the file over bytes written before (offset + length must not
  // pass Position()), the gathered bytes first; later writes go on where they left off and Total
  // does not change. 0, ERROR_INVALID_PARAMETER for room not yet written (nothing written), or the
  // platform's code of the move or the write (message 96).
  uint32_t WriteAt(uint64_t offset, const uint8_t* data, uint32_t length);
  // Where the next byte goes: all bytes taken since Open, line ends included.
  uint64_t Position() const { return reached_ + used_; }

  // Content bytes taken since Open; line ends added by WriteLines are not counted. After a failed
  // write: the bytes that reached the file, less the line ends taken.
  uint64_t Total() const { return total_; }
  // Whether a file is open.
  bool IsOpen() const { return file_ != INVALID_HANDLE_VALUE; }
  // Told of every piece handed to the file from now on (null: none); it stays the caller's and
  // must outlive its use here.
  void SetWriteObserver(WriteObserver* observer) { observer_ = observer; }

 protected:
  // Writes what is gathered (a failure is logged), closes the file and wipes the buffer.
  ~FileOutputStream() override;

 private:
  // Writes all bytes, repeating after short writes; written grows by what was written. 0 or the
  // platform's code (message 96).
  uint32_t WriteAll(const uint8_t* data, uint32_t length, uint32_t* written);
  // Gathers the bytes, writing the buffer first when they do not fit; bytes that fill a buffer of
  // their own go straight to the file. 0 or the platform's code (message 96).
  uint32_t Put(const uint8_t* data, uint32_t length);
  // Writes the gathered bytes; reached_ grows by what reached the file. After a failure the total
  // becomes the content that reached the file.
  uint32_t WriteGathered();
  // Writes the gathered bytes and closes the file.
  void Close();
  // After a failed write the total becomes the content that reached the file.
  void CountWhatReachedTheFile();

  HANDLE file_;
  WriteObserver* observer_;
  // Content bytes taken since Open; all bytes that reached the file; line ends taken.
  uint64_t total_;
  uint64_t reached_;
  uint64_t lineEnds_;
  // The gather buffer, made at the first small write; used_ bytes of it are waiting, and the
  // highest use is wiped when it goes (it may hold decrypted content).
  std::unique_ptr<uint8_t[]> gather_;
  uint32_t used_;
  uint32_t highest_;
};

}  // namespace kv

#endif  // KVARCHIV_STREAMS_FILE_OUTPUT_STREAM_H_
