// CertOpenStore, CertOpenSystemStoreA/W, CertDuplicateStore, CertCloseStore, the two ways of
// adding a certificate, CertEnumCertificatesInStore and CertDeleteCertificateFromStore.
#include <cstdint>
#include <cstring>
#include <string>

#include "certstore/cert_call.h"
#include "certstore/store.h"
#include "certstore/store_search.h"
#include "kvarchiv/platform/wincrypt.h"
#include "win32/utf8.h"

namespace kvplatform::certstore {
namespace {

// Store providers given by number are below this; above it they are names.
constexpr uintptr_t kFirstNamePointer = 0x10000;

// The range test has to come first: a provider given by number is no valid address, and _stricmp
// would read from it.
bool IsNamed(LPCSTR provider, const char* name) {
  return reinterpret_cast<uintptr_t>(provider) >= kFirstNamePointer && _stricmp(provider, name) == 0;
}

// Only the current user's location and the name "MY", in any letter case, are served. Another
// location is an invalid argument, another name a store that is not found.
DWORD OpenSystem(DWORD flags, const std::wstring& name, HCERTSTORE* handle) {
  if ((flags & CERT_SYSTEM_STORE_LOCATION_MASK) != CERT_SYSTEM_STORE_CURRENT_USER) return E_INVALIDARG;
  if (_wcsicmp(name.c_str(), L"MY") != 0) return ERROR_FILE_NOT_FOUND;
  return Store::Open(Store::Kind::kMy, flags, handle);
}

DWORD Open(LPCSTR provider, DWORD flags, const void* para, HCERTSTORE* handle) {
  if ((flags & CERT_STORE_DELETE_FLAG) != 0) return E_INVALIDARG;  // no store of this stand-in is deleted whole
  // Tested before para is checked, because a memory store needs no para and callers may pass null
  // for it.
  if (provider == CERT_STORE_PROV_MEMORY || IsNamed(provider, sz_CERT_STORE_PROV_MEMORY)) {
    return Store::Open(Store::Kind::kMemory, flags, handle);
  }
  if (para == nullptr) return E_INVALIDARG;
  if (provider == CERT_STORE_PROV_SYSTEM_A) return OpenSystem(flags, ToWide(static_cast<const char*>(para)), handle);
  // The provider given by name takes a wide string, like the W number; only
  // CERT_STORE_PROV_SYSTEM_A reads para as narrow text.
  if (provider == CERT_STORE_PROV_SYSTEM_W || IsNamed(provider, sz_CERT_STORE_PROV_SYSTEM)) {
    return OpenSystem(flags, static_cast<const wchar_t*>(para), handle);
  }
  return E_INVALIDARG;
}

// *added is cleared before anything can fail, so after an error the caller finds null there and no
// stale context. Both the handle and the context must be known to their Find before the store is
// touched.
DWORD AddContext(HCERTSTORE handle, PCCERT_CONTEXT context, DWORD disposition, PCCERT_CONTEXT* added) {
  if (added != nullptr) *added = nullptr;
  std::lock_guard<std::recursive_mutex> lock(CertLock());
  std::shared_ptr<Store> store = Store::Find(handle);
  const Certificate* source = Certificate::Find(context);
  if (store == nullptr || source == nullptr) return E_INVALIDARG;
  Certificate* element = nullptr;
  // The element is asked for only when the caller wants it, so element stays null otherwise and
  // must not be used.
  if (DWORD error = store->Add(*source, disposition, added != nullptr ? &element : nullptr)) return error;
  if (added != nullptr) *added = element->context();
  return 0;
}

// Parses the bytes into a temporary certificate and hands that to AddContext, so both ways of
// adding share one path. Parsing comes before the lock, so malformed input never waits for it.
DWORD AddEncoded(HCERTSTORE handle, DWORD encoding, const BYTE* encoded, DWORD size, DWORD disposition,
                 PCCERT_CONTEXT* added) {
  if (added != nullptr) *added = nullptr;
  if ((encoding & X509_ASN_ENCODING) == 0 || (encoded == nullptr && size != 0)) return E_INVALIDARG;
  std::shared_ptr<const CertificateData> data;
  if (DWORD error = CertificateData::Parse(encoded, size, &data)) return error;
  // AddContext locks again on the same thread, which works because the mutex is recursive. Holding
  // it here covers the temporary certificate from its creation to its release.
  std::lock_guard<std::recursive_mutex> lock(CertLock());
  Certificate* source = Certificate::New(std::move(data), encoding);
  const DWORD error = AddContext(handle, source->context(), disposition, added);
  // Gives up this function's own reference to the temporary certificate, whether or not the add
  // succeeded.
  source->Release();
  return error;
}

DWORD Delete(PCCERT_CONTEXT context) {
  std::lock_guard<std::recursive_mutex> lock(CertLock());
  Certificate* certificate = Certificate::Find(context);
  if (certificate == nullptr) return E_INVALIDARG;
  // The shared pointer keeps the store alive through Remove and the release of the certificate
  // below.
  std::shared_ptr<Store> store = certificate->store();
  const DWORD error = store == nullptr || !certificate->in_store() ? E_INVALIDARG : store->Remove(certificate);
  certificate->Release();  // the caller's reference goes whatever happens
  return error;
}

}  // namespace
}  // namespace kvplatform::certstore

using namespace kvplatform::certstore;

extern "C" {

// The encoding type and the crypto provider are accepted but ignored. handle is returned only when
// the call succeeded; otherwise the result is null.
HCERTSTORE WINAPI CertOpenStore(LPCSTR store_provider, DWORD, HCRYPTPROV_LEGACY, DWORD flags, const void* para) {
  HCERTSTORE handle = nullptr;
  const BOOL ok = CertCall([&] {
    std::lock_guard<std::recursive_mutex> lock(CertLock());
    return Open(store_provider, flags, para, &handle);
  });
  return ok ? handle : nullptr;
}

// A null name reaches Open as a null para and fails there with E_INVALIDARG.
HCERTSTORE WINAPI CertOpenSystemStoreA(HCRYPTPROV_LEGACY provider, LPCSTR name) {
  return CertOpenStore(CERT_STORE_PROV_SYSTEM_A, 0, provider, CERT_SYSTEM_STORE_CURRENT_USER, name);
}

HCERTSTORE WINAPI CertOpenSystemStoreW(HCRYPTPROV_LEGACY provider, LPCWSTR name) {
  return CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, provider, CERT_SYSTEM_STORE_CURRENT_USER, name);
}

// The same handle value comes back, holding one more reference, so each duplicate needs its own
// CertCloseStore.
HCERTSTORE WINAPI CertDuplicateStore(HCERTSTORE store) {
  const BOOL ok = CertCall([&] {
    std::lock_guard<std::recursive_mutex> lock(CertLock());
    return Store::AddHandleReference(store);
  });
  return ok ? store : nullptr;
}

// Closing null succeeds, which lets cleanup code such as AddToMy close a store it never opened.
BOOL WINAPI CertCloseStore(HCERTSTORE store, DWORD flags) {
  if (store == nullptr) return TRUE;
  return CertCall([&] {
    std::lock_guard<std::recursive_mutex> lock(CertLock());
    return Store::Close(store, flags);
  });
}

BOOL WINAPI CertAddCertificateContextToStore(HCERTSTORE store, PCCERT_CONTEXT context, DWORD disposition,
                                             PCCERT_CONTEXT* added) {
  return CertCall([&] { return AddContext(store, context, disposition, added); });
}

BOOL WINAPI CertAddEncodedCertificateToStore(HCERTSTORE store, DWORD encoding, const BYTE* encoded, DWORD size,
                                             DWORD disposition, PCCERT_CONTEXT* added) {
  return CertCall([&] { return AddEncoded(store, encoding, encoded, size, disposition, added); });
}

// The match accepts every certificate. FindNext releases previous, so a loop passes each context
// back in and frees one itself only when it stops early. Null means the end or an error.
PCCERT_CONTEXT WINAPI CertEnumCertificatesInStore(HCERTSTORE store, PCCERT_CONTEXT previous) {
  PCCERT_CONTEXT next = nullptr;
  return CertCall([&] {
    return FindNext(
        store, previous, [](const Certificate&) { return true; }, &next);
  })
             ? next
             : nullptr;
}

// The context is used up even when the call fails. A caller that still needs it, for instance to
// go on enumerating, must duplicate it first.
BOOL WINAPI CertDeleteCertificateFromStore(PCCERT_CONTEXT context) {
  return CertCall([&] { return Delete(context); });
}

}  // extern "C"
