// AcquireCertificateContext: opens the key container that holds a certificate's private key.
#ifndef KVARCHIV_CRYPTO_ACQUIRE_CERTIFICATE_CONTEXT_H_
#define KVARCHIV_CRYPTO_ACQUIRE_CERTIFICATE_CONTEXT_H_

#include "base/win.h"

namespace kv {

// Opens the container, provider and type that the certificate's key-provider information names,
// with flags (0, or CRYPT_SILENT so that no passphrase is asked for); a certificate made with the
// base provider is opened with the enhanced one. *key_spec (if given) receives the information's
// key spec. FALSE with last error 87 for a null certificate or an empty container or provider
// name; with the platform's error when the information is missing or the container does not open.
BOOL AcquireCertificateContext(PCCERT_CONTEXT certificate, DWORD flags, HCRYPTPROV* context, DWORD* key_spec);

}  // namespace kv

#endif  // KVARCHIV_CRYPTO_ACQUIRE_CERTIFICATE_CONTEXT_H_
