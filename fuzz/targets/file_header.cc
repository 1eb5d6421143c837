#include <cstdio>

#include "format/file_header.h"
#include "format/parse_file_header.h"
#include "fuzz_targets.h"

namespace kvfuzz {

// The synchronous reader's header block parser over the input as a file.
int FuzzFileHeader(const uint8_t* data, size_t size) {
  if (size == 0) return 0;  // fmemopen refuses an empty buffer
  FILE* file = fmemopen(const_cast<uint8_t*>(data), size, "rb");
  if (file == nullptr) return 0;
  kv::FileHeader header;
  kv::ParseFileHeader(header, file);
  std::fclose(file);
  return 0;
}

}  // namespace kvfuzz
