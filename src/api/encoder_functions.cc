// The encoder family of exported functions: each checks its handle against the live encoders and
// hands the call to the ArchiveEncoder behind it.
#include <new>

#include "api/handle_registry.h"
#include "encode/archive_encoder.h"
#include "kvarchiv/kvarchiv.h"

namespace {

// The encoder behind a handle, or null when the handle is not a live encoder.
kv::ArchiveEncoder* EncoderOf(HANDLE handle) {
  return kv::EncoderHandles().Contains(handle) ? static_cast<kv::ArchiveEncoder*>(handle) : nullptr;
}

}  // namespace

extern "C" {

HANDLE KVArchiveEncoderCreate(const EncoderSettings* settings, const void* keyMaterial) {
  kv::ArchiveEncoder* encoder = new (std::nothrow) kv::ArchiveEncoder(settings, keyMaterial);
  if (encoder == nullptr) return nullptr;
  if (!kv::EncoderHandles().Register(encoder)) {
    delete encoder;
    return nullptr;
  }
  return encoder;
}

BOOL KVArchiveAddFileToEncoder(HANDLE handle, const char* path) {
  kv::ArchiveEncoder* encoder = EncoderOf(handle);
  if (encoder == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // On failure the encoder has left its reason as last error.
  return encoder->AddFile(path) ? TRUE : FALSE;
}

BOOL KVArchiveAddFileToEncoderAs(HANDLE handle, const char* path, const char* storedName) {
  kv::ArchiveEncoder* encoder = EncoderOf(handle);
  if (encoder == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return encoder->AddFileAs(path, storedName) ? TRUE : FALSE;
}

BOOL KVArchiveEncodeToFile(HANDLE handle, const char* archivePath) {
  kv::ArchiveEncoder* encoder = EncoderOf(handle);
  if (encoder == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return encoder->EncodeToFile(archivePath) ? TRUE : FALSE;
}

DWORD KVArchiveGetEncodeStatus(HANDLE handle, int cancel, WORD* currentPercent, WORD* index, WORD* totalPercent) {
  kv::ArchiveEncoder* encoder = EncoderOf(handle);
  if (encoder == nullptr) return KVARCHIVE_STATE_INVALID_HANDLE;
  return encoder->GetStatus(cancel, currentPercent, index, totalPercent);
}

BOOL KVArchiveEncoderRelease(HANDLE handle) {
  // Unregistering first refuses the handle to every later call, this one's twin included.
  if (!kv::EncoderHandles().Unregister(handle)) return FALSE;
  delete static_cast<kv::ArchiveEncoder*>(handle);
  return TRUE;
}

}  // extern "C"
