// Look-ahead at the end of an archive opened with the run time's buffered streams. The readers ask
// before each line they need, so that an archive that ends early is told from a read that fails.
#ifndef KVARCHIV_FORMAT_END_OF_FILE_H_
#define KVARCHIV_FORMAT_END_OF_FILE_H_

#include <cstdio>

namespace kv {

// Whether the file has no byte left; the byte looked at goes back to the stream.
inline bool AtEndOfFile(FILE* file) {
  const int c = std::fgetc(file);
  if (c == EOF) return std::feof(file) != 0;
  std::ungetc(c, file);
  return false;
}

}  // namespace kv

#endif  // KVARCHIV_FORMAT_END_OF_FILE_H_
