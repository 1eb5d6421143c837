// CertCreateCertificateContext, CertDuplicateCertificateContext, CertFreeCertificateContext, the
// context properties, and the comparisons of certificates and serial numbers.
#include <cstring>

#include "certstore/cert_call.h"
#include "certstore/certificate.h"
#include "certstore/integer_blob.h"
#include "certstore/store.h"
#include "crypto/api_call.h"
#include "kvarchiv/platform/wincrypt.h"

namespace kvplatform::certstore {
namespace {

using crypto::CopyOut;

// Properties whose data is not a CRYPT_DATA_BLOB on Windows (a provider handle, a key context, a
// key spec); this stand-in keeps none of them.
bool IsUnsupportedProperty(DWORD property) { return property == 0 || property == 1 || property == 5 || property == 6; }

// The parse runs before CertLock is taken, so a slow or failing parse holds up no other caller;
// only making the Certificate from the parsed data needs the lock.
DWORD Create(DWORD encoding, const BYTE* encoded, DWORD size, PCCERT_CONTEXT* out) {
  // The X.509 bit must be set, though others may join it: X509_ASN_ENCODING | PKCS_7_ASN_ENCODING
  // passes, PKCS_7_ASN_ENCODING alone does not. A null pointer with size 0 gets through here and
  // is left to Parse to refuse.
  if ((encoding & X509_ASN_ENCODING) == 0 || (encoded == nullptr && size != 0)) return E_INVALIDARG;
  std::shared_ptr<const CertificateData> data;
  if (DWORD error = CertificateData::Parse(encoded, size, &data)) return error;
  std::lock_guard<std::recursive_mutex> lock(CertLock());
  *out = Certificate::New(std::move(data), encoding)->context();
  return 0;
}

// Looks in three places in turn: the key provider record, the blobs that SetProperty stored, and
// last the thumbprint from the parse. The lock is held until the value is copied out, since
// another thread could change the properties meanwhile.
DWORD GetProperty(PCCERT_CONTEXT context, DWORD property, void* data, DWORD* size) {
  std::lock_guard<std::recursive_mutex> lock(CertLock());
  Certificate* certificate = Certificate::Find(context);
  if (certificate == nullptr || size == nullptr || IsUnsupportedProperty(property)) return E_INVALIDARG;
  const CertificateProperties& properties = certificate->properties;
  // CRYPT_KEY_PROV_INFO holds pointers to strings and parameters, so it is kept as a KeyProvInfo
  // and turned back into a record here instead of being copied as plain bytes.
  if (property == CERT_KEY_PROV_INFO_PROP_ID) {
    if (!properties.key_prov_info.has_value()) return CRYPT_E_NOT_FOUND;
    return properties.key_prov_info->ToRecord(data, size);
  }
  auto found = properties.blobs.find(property);
  if (found != properties.blobs.end()) {
    return CopyOut(found->second.data(), static_cast<DWORD>(found->second.size()), static_cast<BYTE*>(data), size);
  }
  // Reached only when no blob is stored under this id, so the hash can be read from a context on
  // which nothing was ever set.
  if (property == CERT_SHA1_HASH_PROP_ID) {
    return CopyOut(certificate->data().thumbprint(), kThumbprintBytes, static_cast<BYTE*>(data), size);
  }
  return CRYPT_E_NOT_FOUND;
}

// Null data removes the property, anything else replaces it. The key provider record is the one
// property whose change is passed on to the certificate's store; the others change only the
// properties held in memory here.
DWORD SetProperty(PCCERT_CONTEXT context, DWORD property, const void* data) {
  std::lock_guard<std::recursive_mutex> lock(CertLock());
  Certificate* certificate = Certificate::Find(context);
  if (certificate == nullptr || IsUnsupportedProperty(property)) return E_INVALIDARG;
  CertificateProperties& properties = certificate->properties;
  if (property == CERT_KEY_PROV_INFO_PROP_ID) {
    // Kept so that the old record can be put back if the store refuses the change.
    std::optional<KeyProvInfo> previous = properties.key_prov_info;
    if (data == nullptr) {
      properties.key_prov_info.reset();
    } else {
      properties.key_prov_info = KeyProvInfo::FromRecord(*static_cast<const CRYPT_KEY_PROV_INFO*>(data));
    }
    const std::shared_ptr<Store>& store = certificate->store();
    // Called after a removal as well as after a new value, so the store hears of both. A context
    // that belongs to no store has nobody to tell and succeeds at once.
    const DWORD error = store != nullptr ? store->KeyProvInfoChanged(*certificate) : 0;
    // Without this, the context would show a record that its store failed to take.
    if (error != 0) properties.key_prov_info = std::move(previous);
    return error;
  }
  if (data == nullptr) {
    // Erasing a property that was never set does nothing and still counts as success.
    properties.blobs.erase(property);
    return 0;
  }
  const auto* blob = static_cast<const CRYPT_DATA_BLOB*>(data);
  // A null pointer is accepted with a count of 0 and stores an empty value, which differs from
  // null data above: the property then exists with no bytes.
  if (blob->pbData == nullptr && blob->cbData != 0) return E_INVALIDARG;
  if (property == CERT_SHA1_HASH_PROP_ID && blob->cbData != kThumbprintBytes) return E_INVALIDARG;
  // The bytes are copied, so the caller may free or reuse its buffer after the call.
  properties.blobs[property] = std::vector<uint8_t>(blob->pbData, blob->pbData + blob->cbData);
  return 0;
}

}  // namespace
}  // namespace kvplatform::certstore

using namespace kvplatform::certstore;

extern "C" {

PCCERT_CONTEXT WINAPI CertCreateCertificateContext(DWORD encoding, const BYTE* encoded, DWORD size) {
  PCCERT_CONTEXT context = nullptr;
  return CertCall([&] { return Create(encoding, encoded, size, &context); }) ? context : nullptr;
}

// Hands back the context with one more reference, so each successful call needs its own
// CertFreeCertificateContext. Find and AddRef share one hold of the lock; otherwise another thread
// could release the last reference between them.
PCCERT_CONTEXT WINAPI CertDuplicateCertificateContext(PCCERT_CONTEXT context) {
  if (context == nullptr) return nullptr;
  PCCERT_CONTEXT duplicate = nullptr;
  const BOOL ok = CertCall([&]() -> DWORD {
    std::lock_guard<std::recursive_mutex> lock(CertLock());
    Certificate* certificate = Certificate::Find(context);
    if (certificate == nullptr) return E_INVALIDARG;
    certificate->AddRef();
    duplicate = certificate->context();
    return 0;
  });
  return ok ? duplicate : nullptr;
}

// Drops one reference. Freeing null succeeds, as on Windows, so cleanup code need not test for it
// first.
BOOL WINAPI CertFreeCertificateContext(PCCERT_CONTEXT context) {
  if (context == nullptr) return TRUE;
  return CertCall([&]() -> DWORD {
    std::lock_guard<std::recursive_mutex> lock(CertLock());
    Certificate* certificate = Certificate::Find(context);
    if (certificate == nullptr) return E_INVALIDARG;
    certificate->Release();
    return 0;
  });
}

BOOL WINAPI CertGetCertificateContextProperty(PCCERT_CONTEXT context, DWORD property, void* data, DWORD* size) {
  return CertCall([&] { return GetProperty(context, property, data, size); });
}

// The third argument, the flags, is ignored.
BOOL WINAPI CertSetCertificateContextProperty(PCCERT_CONTEXT context, DWORD property, DWORD, const void* data) {
  return CertCall([&] { return SetProperty(context, property, data); });
}

// FALSE means either a null argument or different integers; only the null argument sets
// E_INVALIDARG here.
BOOL WINAPI CertCompareIntegerBlob(PCRYPT_INTEGER_BLOB a, PCRYPT_INTEGER_BLOB b) {
  if (a == nullptr || b == nullptr) {
    SetLastError(E_INVALIDARG);
    return FALSE;
  }
  return SameInteger(*a, *b) ? TRUE : FALSE;
}

BOOL WINAPI CertCompareCertificate(DWORD, PCERT_INFO a, PCERT_INFO b) {
  if (a == nullptr || b == nullptr) {
    SetLastError(E_INVALIDARG);
    return FALSE;
  }
  // Issuer and serial number together identify a certificate, so the subject, key and dates are
  // not compared. The issuer must match byte for byte, while the serial numbers are compared as
  // integers.
  return SameBytes(a->Issuer, b->Issuer) && SameInteger(a->SerialNumber, b->SerialNumber) ? TRUE : FALSE;
}

}  // extern "C"
