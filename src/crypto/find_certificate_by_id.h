// FindCertificateById: a store's certificate by issuer and serial number, preferring the one whose
// private key has the wanted key spec.
#ifndef KVARCHIV_CRYPTO_FIND_CERTIFICATE_BY_ID_H_
#define KVARCHIV_CRYPTO_FIND_CERTIFICATE_BY_ID_H_

#include "base/win.h"

namespace kv {

// Frees a certificate left in *slot first. Wanted key spec 0: the first match. Otherwise the
// first match whose key-provider information has that key spec, else the first match. TRUE with
// the certificate in *slot (the caller frees it); FALSE with *slot null when nothing matches or
// the store or identifier is null.
BOOL FindCertificateById(HCERTSTORE store, const CERT_ID* id, PCCERT_CONTEXT* slot, DWORD wanted_key_spec);

}  // namespace kv

#endif  // KVARCHIV_CRYPTO_FIND_CERTIFICATE_BY_ID_H_
