/*
 * Joins the two 32-bit halves of the size in the file's attributes; a null path gives 0.
 */
#include "encode/source_size.h"

#include "base/win.h"

namespace kv {

uint64_t SourceSize(const char* path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (path == nullptr || !GetFileAttributesExA(path, GetFileExInfoStandard, &data)) return 0;
  return (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

}  // namespace kv
