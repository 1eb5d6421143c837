/*
 * Moves a store walk one step: it references the certificate found, then releases the previous one
 * even when the step fails.
 */
#include "certstore/store_search.h"

#include "certstore/store.h"
#include "kvarchiv/platform/wincrypt.h"

namespace kvplatform::certstore {

DWORD FindNext(HCERTSTORE handle, PCCERT_CONTEXT previous, const CertificateMatch& match, PCCERT_CONTEXT* next) {
  std::lock_guard<std::recursive_mutex> lock(CertLock());
  Certificate* after = Certificate::Find(previous);
  std::shared_ptr<Store> store = Store::Find(handle);
  DWORD error = store == nullptr || (previous != nullptr && after == nullptr) ? E_INVALIDARG : 0;
  Certificate* found = nullptr;
  if (error == 0) error = store->Next(after, match, &found);
  if (found != nullptr) found->AddRef();
  if (after != nullptr) after->Release();
  // Next can succeed without finding a certificate; callers get that as an error, so *next is
  // written only for a real one.
  if (error == 0 && found == nullptr) error = CRYPT_E_NOT_FOUND;
  if (error == 0) *next = found->context();
  return error;
}

}  // namespace kvplatform::certstore
