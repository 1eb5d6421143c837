/* Test controls of the platform stand-in's CryptoAPI. Tests use them to reach, through real calls,
 * the paths a system takes when a provider, an algorithm or an operation is not available. They
 * change the whole process and are meant for test programs only; the public headers do not
 * include this one. Each returns FALSE with ERROR_INVALID_PARAMETER for a name it does not know. */
#ifndef KVARCHIV_PLATFORM_TESTING_H_
#define KVARCHIV_PLATFORM_TESTING_H_

#include "kvarchiv/platform/wincert.h"
#include "kvarchiv/platform/wintypes.h"

KV_EXTERN_C_BEGIN

/* Withdraws a provider (withdrawn nonzero) or puts it back: while withdrawn, acquiring it fails as
 * if it were not installed (NTE_KEYSET_NOT_DEF by name, NTE_PROV_TYPE_NOT_DEF as the default of its
 * type). Contexts already open keep working. */
KVPLATFORM_API BOOL KvTestWithdrawProvider(LPCWSTR provider, BOOL withdrawn);

/* Withdraws an algorithm from a provider or puts it back: while withdrawn, CryptGenKey,
 * CryptImportKey, CryptCreateHash and (for CALG_RSA_KEYX) CryptImportPublicKeyInfo fail in that
 * provider's contexts with NTE_BAD_ALGID. Keys and hashes that exist keep working. */
KVPLATFORM_API BOOL KvTestWithdrawAlgorithm(LPCWSTR provider, ALG_ID algorithm, BOOL withdrawn);

/* Makes the next `count` calls of a function fail with `error` (nonzero) as their last error,
 * before they do anything. The function is named as exported ("CryptGenKey"); the A and W forms of
 * a function count together and may be named either way or without the letter. A count of 0
 * disarms the function. */
KVPLATFORM_API BOOL KvTestFailNextCalls(LPCSTR function, DWORD count, DWORD error);

/* Puts back every provider and algorithm and disarms every function. */
KVPLATFORM_API void KvTestResetControls(void);

KV_EXTERN_C_END

#endif /* KVARCHIV_PLATFORM_TESTING_H_ */
