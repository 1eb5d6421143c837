// The streaming parser's operations on the decoder. Until the parser is built they refuse with
// ERROR_CALL_NOT_IMPLEMENTED, so that a decoding fails instead of reporting an archive it never read.
#include "decode/archive_decoder.h"

namespace kv {

uint32_t ArchiveDecoder::Parse(uint8_t*, uint32_t, uint32_t, uint32_t*, int*) { return ERROR_CALL_NOT_IMPLEMENTED; }

uint32_t ArchiveDecoder::LoadFileList() {
  const uint32_t count = files_.Count();
  if (count != 0) return count;
  lastError_ = ERROR_CALL_NOT_IMPLEMENTED;
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return 0;
}

uint32_t ArchiveDecoder::LoadFirstFileInfo() { return ERROR_CALL_NOT_IMPLEMENTED; }

}  // namespace kv
