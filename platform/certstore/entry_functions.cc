// KvStoreListEntries, KvStoreDeleteEntry and KvStoreGetFolder.
#include <cstring>
#include <string>

#include "certstore/cert_call.h"
#include "certstore/certificate_data.h"
#include "certstore/container_files.h"
#include "certstore/private_key_file.h"
#include "certstore/store_files.h"
#include "certstore/store_helpers.h"
#include "crypto/api_call.h"
#include "crypto/providers.h"
#include "kvarchiv/platform/kvstore.h"
#include "kvarchiv/platform/wincrypt.h"

namespace kvplatform::certstore {
namespace {

DWORD LastErrorOr(DWORD fallback) {
  const DWORD error = GetLastError();
  return error != 0 ? error : fallback;
}

// The folder of the container a certificate's key lives in, with the provider named as the
// provider table spells it.
bool KeyFolderOf(const KeyProvInfo& info, std::string* folder) {
  const crypto::Provider* provider = info.has_provider ? crypto::FindProvider(info.provider) : nullptr;
  return info.has_container && provider != nullptr && provider->type == info.provider_type &&
         ContainerFolder(provider->name, info.container, folder);
}

KVSTORE_ENTRY EntryOf(PCCERT_CONTEXT certificate) {
  KVSTORE_ENTRY entry{};
  entry.certificate = certificate;
  DWORD size = sizeof entry.thumbprint;
  CertGetCertificateContextProperty(certificate, CERT_SHA1_HASH_PROP_ID, entry.thumbprint, &size);
  const std::optional<KeyProvInfo> info = KeyProvInfoOf(certificate);
  std::string folder;
  if (!info.has_value()) return entry;
  entry.keySpec = info->key_spec;
  crypto::SecureBytes pem;
  if (KeyFolderOf(*info, &folder) && ReadKeyFile(folder, info->key_spec, &pem) == 0) {
    entry.hasPrivateKey = TRUE;
    entry.keyProtected = IsProtectedKey(pem) ? TRUE : FALSE;
  }
  return entry;
}

HCERTSTORE OpenMy(DWORD flags) {
  return CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER | flags, L"MY");
}

DWORD List(KVSTORE_ENTRY_CALLBACK callback, void* context) {
  if (callback == nullptr) return E_INVALIDARG;
  HCERTSTORE store = OpenMy(CERT_STORE_READONLY_FLAG | CERT_STORE_ENUM_ARCHIVED_FLAG);
  if (store == nullptr) return LastErrorOr(ERROR_PATH_NOT_FOUND);
  PCCERT_CONTEXT certificate = nullptr;
  while ((certificate = CertEnumCertificatesInStore(store, certificate)) != nullptr) {
    const KVSTORE_ENTRY entry = EntryOf(certificate);
    if (!callback(&entry, context)) {
      CertFreeCertificateContext(certificate);
      break;
    }
  }
  CertCloseStore(store, 0);
  return 0;
}

// Whether a certificate still in the store names the container.
bool ContainerInUse(HCERTSTORE store, const std::string& folder) {
  PCCERT_CONTEXT certificate = nullptr;
  while ((certificate = CertEnumCertificatesInStore(store, certificate)) != nullptr) {
    const std::optional<KeyProvInfo> info = KeyProvInfoOf(certificate);
    std::string other;
    if (info.has_value() && KeyFolderOf(*info, &other) && other == folder) {
      CertFreeCertificateContext(certificate);
      return true;
    }
  }
  return false;
}

DWORD Delete(const BYTE* thumbprint, DWORD size) {
  if (thumbprint == nullptr || size != kThumbprintBytes) return E_INVALIDARG;
  HCERTSTORE store = OpenMy(CERT_STORE_ENUM_ARCHIVED_FLAG);
  if (store == nullptr) return LastErrorOr(ERROR_PATH_NOT_FOUND);
  CRYPT_HASH_BLOB hash{size, const_cast<BYTE*>(thumbprint)};
  PCCERT_CONTEXT certificate =
      CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_SHA1_HASH, &hash, nullptr);
  DWORD error = certificate == nullptr ? CRYPT_E_NOT_FOUND : 0;
  std::optional<KeyProvInfo> info;
  if (error == 0) {
    info = KeyProvInfoOf(certificate);
    if (!CertDeleteCertificateFromStore(certificate)) error = LastErrorOr(NTE_FAIL);
  }
  std::string folder;
  if (error == 0 && info.has_value() && KeyFolderOf(*info, &folder) && !ContainerInUse(store, folder)) {
    error = DeleteContainer(folder);
    if (error == NTE_BAD_KEYSET) error = 0;  // its key was never in the store
  }
  CertCloseStore(store, 0);
  return error;
}

DWORD GetFolder(LPSTR path, DWORD* size) {
  if (size == nullptr) return E_INVALIDARG;
  std::string folder;
  if (!StoreFolderPath(&folder)) return ERROR_PATH_NOT_FOUND;
  return crypto::CopyOut(folder.c_str(), static_cast<DWORD>(folder.size() + 1), reinterpret_cast<BYTE*>(path), size);
}

}  // namespace
}  // namespace kvplatform::certstore

using namespace kvplatform::certstore;

extern "C" {

BOOL WINAPI KvStoreListEntries(KVSTORE_ENTRY_CALLBACK callback, void* context) {
  return CertCall([&] { return List(callback, context); });
}

BOOL WINAPI KvStoreDeleteEntry(const BYTE* thumbprint, DWORD size) {
  return CertCall([&] { return Delete(thumbprint, size); });
}

BOOL WINAPI KvStoreGetFolder(LPSTR path, DWORD* size) {
  return CertCall([&] { return GetFolder(path, size); });
}

}  // extern "C"
