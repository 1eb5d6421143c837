// CryptGenRandom: bytes from OpenSSL's generator, which the operating system seeds.
#include <openssl/rand.h>

#include "crypto/api_call.h"
#include "crypto/library_context.h"
#include "crypto/provider_context.h"

using namespace kvplatform::crypto;

extern "C" {

BOOL WINAPI CryptGenRandom(HCRYPTPROV context, DWORD length, BYTE* buffer) {
  return CryptCall(Operation::kGenRandom, [&]() -> DWORD {
    if (FindContext(context) == nullptr) return ERROR_INVALID_HANDLE;
    if (length == 0) return 0;
    if (buffer == nullptr) return ERROR_INVALID_PARAMETER;
    return RAND_bytes_ex(LibraryContext(), buffer, length, 0) == 1 ? 0 : NTE_FAIL;
  });
}

}  // extern "C"
