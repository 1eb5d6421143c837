// Line reads of the archive readers over stdio files, with the library's code and log message on
// end of file or a read error.
#ifndef KVARCHIV_FORMAT_LINE_READER_H_
#define KVARCHIV_FORMAT_LINE_READER_H_

#include <cstdint>
#include <cstdio>

#include "base/local_string.h"

namespace kv {

// Room of ReadNonEmptyLine's line buffer: a 64-character Base64 line, CR LF, the terminator and 1.
constexpr int kNonEmptyLineBuffer = 68;

// Reads one line, at most size - 1 characters and up to and including a line feed, into buffer
// (zero-terminated). 1; 0 when nothing was read (end of file, read error or no file): message 43,
// error 0xC0ED001A.
int ReadLine(char* buffer, int size, FILE* file);

// Reads lines of at most 67 characters (a longer line comes in pieces) until one is not blank
// after Trim, and stores it trimmed (line end removed) in out: 1. At the end of the file (or on a
// read error): message 43, error 0xC0ED001A, out an allocated empty text, 0. When the line cannot
// be copied: message 55, error 0xC0ED0060, out null, 0.
int ReadNonEmptyLine(LocalString& out, FILE* file);

// The longest header block the archive readers take, in bytes of its lines. Written headers are a
// few kilobytes (with large RSA keys); a longer one is refused rather than read and held without
// bound.
constexpr uint64_t kMaxHeaderBytes = uint64_t{32} << 20;

// Counts the bytes of the header lines read on this thread while it lives, against
// kMaxHeaderBytes. A scope made inside another counts nothing of its own: the outer one goes on.
class HeaderReadScope {
 public:
  HeaderReadScope();
  ~HeaderReadScope();
  HeaderReadScope(const HeaderReadScope&) = delete;
  HeaderReadScope& operator=(const HeaderReadScope&) = delete;

 private:
  bool outer_;
};

// ReadLine for the lines of a header block. Inside a HeaderReadScope, a line that takes the
// header past kMaxHeaderBytes is refused: 0 with message 17 and 0xC0ED0016.
int ReadHeaderBlockLine(char* buffer, int size, FILE* file);

}  // namespace kv

#endif  // KVARCHIV_FORMAT_LINE_READER_H_
