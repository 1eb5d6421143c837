// The frame of every exported CryptoAPI function: an armed test failure first, then the body,
// whose nonzero result becomes the thread's last error. No exception leaves it.
#ifndef KVPLATFORM_CRYPTO_API_CALL_H_
#define KVPLATFORM_CRYPTO_API_CALL_H_

#include <openssl/err.h>

#include <cstring>
#include <new>

#include "crypto/operations.h"
#include "crypto/test_controls.h"
#include "kvarchiv/platform/winbase.h"
#include "kvarchiv/platform/wincrypt.h"

namespace kvplatform::crypto {

// Runs body () -> DWORD (0 on success, else the Windows error) as the function `operation`.
// OpenSSL's error queue is per thread and shared with the application: what our calls leave in it
// is taken out again.
template <typename Body>
BOOL CryptCall(Operation operation, Body&& body) noexcept {
  DWORD error;
  ERR_set_mark();
  try {
    error = TakeArmedFailure(operation);
    if (error == 0) error = body();
  } catch (const std::bad_alloc&) {
    error = NTE_NO_MEMORY;
  } catch (...) {
    error = NTE_FAIL;
  }
  ERR_pop_to_mark();
  if (error != 0) {
    SetLastError(error);
    return FALSE;
  }
  return TRUE;
}

// Hands a value out by the size protocol of the parameter functions: a null buffer receives only
// the size; a buffer that is too small gets ERROR_MORE_DATA with the size.
inline DWORD CopyOut(const void* value, DWORD size, BYTE* data, DWORD* data_bytes) {
  if (data_bytes == nullptr) return ERROR_INVALID_PARAMETER;
  if (data == nullptr) {
    *data_bytes = size;
    return 0;
  }
  if (*data_bytes < size) {
    *data_bytes = size;
    return ERROR_MORE_DATA;
  }
  if (size != 0) std::memcpy(data, value, size);
  *data_bytes = size;
  return 0;
}

inline DWORD CopyOutDword(DWORD value, BYTE* data, DWORD* data_bytes) {
  return CopyOut(&value, sizeof value, data, data_bytes);
}

}  // namespace kvplatform::crypto

#endif  // KVPLATFORM_CRYPTO_API_CALL_H_
