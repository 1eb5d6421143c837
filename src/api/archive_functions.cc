// The archive engine family of exported functions: each checks its handle against the live engines
// and hands the call to the ArchiveEngine behind it.
#include <new>

#include "api/handle_registry.h"
#include "decode/engine/archive_engine.h"
#include "kvarchiv/kvarchiv.h"

namespace {

// The engine behind a handle, or null when the handle is not a live engine.
kv::ArchiveEngine* EngineOf(HANDLE handle) {
  return kv::ArchiveHandles().Contains(handle) ? static_cast<kv::ArchiveEngine*>(handle) : nullptr;
}

}  // namespace

extern "C" {

HANDLE KVArchiveCreate(void) {
  kv::ArchiveEngine* engine = new (std::nothrow) kv::ArchiveEngine();
  if (engine == nullptr) return nullptr;
  if (!kv::ArchiveHandles().Register(engine)) {
    delete engine;
    return nullptr;
  }
  return engine;
}

BOOL KVArchiveDecryptAndVerify(HANDLE handle, const char* archivePath, const DecryptParameters* params, void* reserved1,
                               void* reserved2, FileResult* results, DWORD* count, PCCERT_CONTEXT* originator,
                               PCCERT_CONTEXT* signer) {
  (void)reserved1;
  (void)reserved2;
  kv::ArchiveEngine* engine = EngineOf(handle);
  if (engine == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return engine->DecryptAndVerify(archivePath, params, results, count, originator, signer);
}

BOOL KVArchiveSetOutputFolder(HANDLE handle, const char* folder) {
  kv::ArchiveEngine* engine = EngineOf(handle);
  if (engine == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return engine->SetOutputFolder(folder);
}

BOOL KVArchiveGetASN1EncodedTimestampToken(HANDLE handle, BYTE* buffer, DWORD* size) {
  kv::ArchiveEngine* engine = EngineOf(handle);
  if (engine == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // The outcome shows in *size; a caller learns of a missing token by a size left as it set it.
  engine->GetToken(buffer, size);
  return TRUE;
}

BOOL KVArchiveRelease(HANDLE handle) {
  // Unregistering first refuses the handle to every later call, this one's twin included.
  if (!kv::ArchiveHandles().Unregister(handle)) return FALSE;
  delete static_cast<kv::ArchiveEngine*>(handle);
  return TRUE;
}

}  // extern "C"
