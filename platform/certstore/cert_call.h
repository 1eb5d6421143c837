// The frame of every exported certificate and store function: the body's result (0 or a Windows
// error) becomes the thread's last error on failure. No exception leaves it, and what OpenSSL
// leaves in its per-thread error queue is taken out again, since that queue is the caller's too.
#ifndef KVPLATFORM_CERTSTORE_CERT_CALL_H_
#define KVPLATFORM_CERTSTORE_CERT_CALL_H_

#include <openssl/err.h>

#include <new>

#include "kvarchiv/platform/winbase.h"
#include "kvarchiv/platform/wincert.h"

namespace kvplatform::certstore {

// Runs body () -> DWORD; TRUE when it gave 0, else FALSE with its error as the last error.
template <typename Body>
BOOL CertCall(Body&& body) noexcept {
  DWORD error;
  ERR_set_mark();
  try {
    error = body();
  } catch (const std::bad_alloc&) {
    error = E_OUTOFMEMORY;
  } catch (...) {
    error = ERROR_INTERNAL_ERROR;
  }
  ERR_pop_to_mark();
  if (error != 0) {
    SetLastError(error);
    return FALSE;
  }
  return TRUE;
}

}  // namespace kvplatform::certstore

#endif  // KVPLATFORM_CERTSTORE_CERT_CALL_H_
