// GetKeyProvInfo: a certificate's key-provider information (CERT_KEY_PROV_INFO_PROP_ID).
#ifndef KVARCHIV_CRYPTO_GET_KEY_PROV_INFO_H_
#define KVARCHIV_CRYPTO_GET_KEY_PROV_INFO_H_

#include "base/win.h"

namespace kv {

// The property in a block from malloc (the caller frees it with free) and its size in *size; null
// and size 0 when the certificate has none or it cannot be read (the platform's last error stays,
// ERROR_NOT_ENOUGH_MEMORY when the block cannot be had).
CRYPT_KEY_PROV_INFO* GetKeyProvInfo(PCCERT_CONTEXT certificate, DWORD* size);

// The key spec of the certificate's key-provider information; 0 when it has none.
DWORD KeySpecOf(PCCERT_CONTEXT certificate);

}  // namespace kv

#endif  // KVARCHIV_CRYPTO_GET_KEY_PROV_INFO_H_
