// The walk that CertEnumCertificatesInStore and CertFindCertificateInStore share.
#ifndef KVPLATFORM_CERTSTORE_STORE_SEARCH_H_
#define KVPLATFORM_CERTSTORE_STORE_SEARCH_H_

#include <functional>

#include "certstore/certificate.h"

namespace kvplatform::certstore {

using CertificateMatch = std::function<bool(const Certificate&)>;

// The store's next certificate after previous that match accepts, with a reference for the
// caller, in *next; previous is freed whatever happens. 0, CRYPT_E_NOT_FOUND past the last, or
// E_INVALIDARG for a store or previous context that is not live. Takes CertLock().
DWORD FindNext(HCERTSTORE handle, PCCERT_CONTEXT previous, const CertificateMatch& match, PCCERT_CONTEXT* next);

}  // namespace kvplatform::certstore

#endif  // KVPLATFORM_CERTSTORE_STORE_SEARCH_H_
