// The streaming decoder family of exported functions: each checks its handle against the live
// decoders and hands the call to the ArchiveDecoder behind it.
#include <new>

#include "api/handle_registry.h"
#include "decode/stream/archive_decoder.h"
#include "kvarchiv/kvarchiv.h"

namespace {

// The decoder behind a handle, or null when the handle is not a live decoder.
kv::ArchiveDecoder* DecoderOf(HANDLE handle) {
  return kv::DecoderHandles().Contains(handle) ? static_cast<kv::ArchiveDecoder*>(handle) : nullptr;
}

void Destroy(kv::ArchiveDecoder* decoder) {
  decoder->Release();
  delete decoder;
}

// The frame's answer to a parameter operation's code: 0 succeeds, anything else is the last error.
BOOL ResultOf(DWORD code) {
  if (code == 0) return TRUE;
  SetLastError(code);
  return FALSE;
}

}  // namespace

extern "C" {

HANDLE KVArchiveDecoderCreate(const char* archivePath, DWORD pathLength) {
  if (archivePath == nullptr || IsBadReadPtr(archivePath, pathLength)) return nullptr;
  kv::ArchiveDecoder* decoder = new (std::nothrow) kv::ArchiveDecoder(archivePath, pathLength);
  if (decoder == nullptr) return nullptr;
  if (!decoder->HasArchivePath() || !kv::DecoderHandles().Register(decoder)) {
    Destroy(decoder);
    return nullptr;
  }
  return decoder;
}

BOOL KVArchiveDoDecryptVerify(HANDLE handle, int wait) {
  kv::ArchiveDecoder* decoder = DecoderOf(handle);
  if (decoder == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (decoder->Start(wait) == nullptr) {
    SetLastError(KVARCHIVE_E_WORKER_START);
    return FALSE;
  }
  return TRUE;
}

DWORD KVArchiveGetDecodeStatus(HANDLE handle, int stop, WORD* filePercent, WORD* fileIndex, WORD* totalPercent) {
  kv::ArchiveDecoder* decoder = DecoderOf(handle);
  if (decoder == nullptr) return KVARCHIVE_STATE_INVALID_HANDLE;
  return decoder->GetStatus(stop, filePercent, fileIndex, totalPercent);
}

BOOL KVArchiveGetDecodeParam(HANDLE handle, DWORD param, DWORD index, void* buffer, DWORD* size) {
  kv::ArchiveDecoder* decoder = DecoderOf(handle);
  if (decoder == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return ResultOf(decoder->GetDecodeParam(param, index, buffer, size));
}

BOOL KVArchiveSetDecodeParam(HANDLE handle, DWORD param, DWORD index, const void* value, DWORD length) {
  kv::ArchiveDecoder* decoder = DecoderOf(handle);
  if (decoder == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return ResultOf(decoder->SetDecodeParam(param, index, value, length));
}

BOOL KVArchiveDecoderRelease(HANDLE handle) {
  // Unregistering first refuses the handle to every later call, this one's twin included.
  if (!kv::DecoderHandles().Unregister(handle)) return FALSE;
  Destroy(static_cast<kv::ArchiveDecoder*>(handle));
  return TRUE;
}

}  // extern "C"
