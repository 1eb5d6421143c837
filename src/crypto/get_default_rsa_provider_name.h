// GetDefaultRsaProviderName: the name of the machine's default PROV_RSA_FULL provider.
#ifndef KVARCHIV_CRYPTO_GET_DEFAULT_RSA_PROVIDER_NAME_H_
#define KVARCHIV_CRYPTO_GET_DEFAULT_RSA_PROVIDER_NAME_H_

#include "base/local_string.h"
#include "base/win.h"

namespace kv {

// TRUE with the name in *name; FALSE with the platform's error (or ERROR_NOT_ENOUGH_MEMORY), the
// holder then null.
BOOL GetDefaultRsaProviderName(LocalWideString& name);

}  // namespace kv

#endif  // KVARCHIV_CRYPTO_GET_DEFAULT_RSA_PROVIDER_NAME_H_
