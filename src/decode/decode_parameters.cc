// The decode parameters of the streaming decoder. Until they are built every query and setting
// is refused with ERROR_CALL_NOT_IMPLEMENTED.
#include "decode/archive_decoder.h"

namespace kv {

DWORD ArchiveDecoder::GetDecodeParam(DWORD, DWORD, void*, DWORD*) { return ERROR_CALL_NOT_IMPLEMENTED; }

DWORD ArchiveDecoder::SetDecodeParam(DWORD, DWORD, const void*, DWORD) { return ERROR_CALL_NOT_IMPLEMENTED; }

}  // namespace kv
