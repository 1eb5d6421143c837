// KvStoreListEntries, KvStoreDeleteEntry, KvStoreGetFolder, KvStoreImportCertificate,
// KvStoreSetEntryName and the folder lock.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "certstore/cert_call.h"
#include "certstore/certificate_data.h"
#include "certstore/container_files.h"
#include "certstore/entry_files.h"
#include "certstore/my_store_files.h"
#include "certstore/private_key_file.h"
#include "certstore/store_files.h"
#include "certstore/store_helpers.h"
#include "certstore/store_lock.h"
#include "crypto/api_call.h"
#include "crypto/providers.h"
#include "kvarchiv/platform/kvstore.h"
#include "kvarchiv/platform/wincrypt.h"

namespace kvplatform::certstore {
namespace {

// Keeps a failed call from being returned as 0, which the callers would take for success.
DWORD LastErrorOr(DWORD fallback) {
  const DWORD error = GetLastError();
  return error != 0 ? error : fallback;
}

// The folder of the container a certificate's key lives in, with the provider named as the
// provider table spells it.
bool KeyFolderOf(const KeyProvInfo& info, std::string* folder) {
  const crypto::Provider* provider = info.has_provider ? crypto::FindProvider(info.provider) : nullptr;
  // The provider type must agree with the provider table as well as the name; a record that names
  // another type leads to no folder and counts as having no key here.
  return info.has_container && provider != nullptr && provider->type == info.provider_type &&
         ContainerFolder(provider->name, info.container, folder);
}

std::string CommonName(PCCERT_CONTEXT certificate) {
  char buffer[512];
  // The returned count includes the terminating null, so 1 means an empty name: "Bob" gives 4, a
  // certificate without a common name gives 1.
  const DWORD got = CertGetNameStringA(certificate, CERT_NAME_ATTR_TYPE, 0, const_cast<char*>(szOID_COMMON_NAME),
                                       buffer, sizeof buffer);
  return got > 1 ? std::string(buffer) : std::string();
}

// The name an entry goes by, and whether it is an anchor, from what the folder keeps for it.
EntryInfo NamedInfo(const std::string& folder, PCCERT_CONTEXT certificate, const BYTE* thumbprint) {
  EntryInfo info = ReadEntryInfo(folder, thumbprint);
  // The kept name wins over the common name, so every comparison and listing that goes through
  // here sees the same name for an entry.
  if (info.name.empty()) info.name = CommonName(certificate);
  return info;
}

// *name receives the entry's name; it must outlive the entry's use.
KVSTORE_ENTRY EntryOf(const std::string& store_folder, PCCERT_CONTEXT certificate, std::string* name) {
  // The zeroed record already describes an entry without a key, which is why the return for a
  // certificate with no key record needs no further fields set.
  KVSTORE_ENTRY entry{};
  entry.certificate = certificate;
  DWORD size = sizeof entry.thumbprint;
  CertGetCertificateContextProperty(certificate, CERT_SHA1_HASH_PROP_ID, entry.thumbprint, &size);
  const EntryInfo named = NamedInfo(store_folder, certificate, entry.thumbprint);
  *name = named.name;
  entry.name = name->c_str();
  entry.trustAnchor = named.anchor ? TRUE : FALSE;
  const std::optional<KeyProvInfo> info = KeyProvInfoOf(certificate);
  std::string folder;
  if (!info.has_value()) return entry;
  entry.keySpec = info->key_spec;
  crypto::SecureBytes pem;
  // hasPrivateKey tells that the key file was found and read, not merely that the certificate
  // names a container. If the file is gone, keySpec is set but hasPrivateKey stays FALSE. The key
  // is only inspected for protection, so no passphrase is needed.
  if (KeyFolderOf(*info, &folder) && ReadKeyFile(folder, info->key_spec, &pem) == 0) {
    entry.hasPrivateKey = TRUE;
    entry.keyProtected = IsProtectedKey(pem) ? TRUE : FALSE;
  }
  return entry;
}

HCERTSTORE OpenMy(DWORD flags) {
  return CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER | flags, L"MY");
}

// The entry passed to the callback is valid only during that call: its name is a local string of
// this loop turn and its certificate is freed by the next enumeration step. A callback that wants
// to keep the certificate must duplicate it.
DWORD List(KVSTORE_ENTRY_CALLBACK callback, void* context) {
  if (callback == nullptr) return E_INVALIDARG;
  std::string folder;
  if (!StoreFolderPath(&folder)) return ERROR_PATH_NOT_FOUND;
  HCERTSTORE store = OpenMy(CERT_STORE_READONLY_FLAG | CERT_STORE_ENUM_ARCHIVED_FLAG);
  if (store == nullptr) return LastErrorOr(ERROR_PATH_NOT_FOUND);
  PCCERT_CONTEXT certificate = nullptr;
  // CertEnumCertificatesInStore frees the context it is given, so a full pass needs no free of its
  // own.
  while ((certificate = CertEnumCertificatesInStore(store, certificate)) != nullptr) {
    std::string name;
    const KVSTORE_ENTRY entry = EntryOf(folder, certificate, &name);
    if (!callback(&entry, context)) {
      // Leaving the loop early skips the enumeration call that would have freed this context. The
      // stop is the callback's choice, so List still returns 0.
      CertFreeCertificateContext(certificate);
      break;
    }
  }
  CertCloseStore(store, 0);
  return 0;
}

// Whether a certificate still in the store names the container.
bool ContainerInUse(HCERTSTORE store, const std::string& folder) {
  // Compares folders and not names, so a container that two certificates spell differently is
  // still seen as the same one. The early return must free its context, for the same reason as in
  // List.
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

// Works in a fixed order under the folder lock: certificate, entry file, then key container. Each
// step runs only if the one before succeeded, so the key is not deleted while its certificate is
// still in the store.
DWORD Delete(const BYTE* thumbprint, DWORD size) {
  if (thumbprint == nullptr || size != kThumbprintBytes) return E_INVALIDARG;
  StoreFolderLock lock;
  if (lock.error() != 0) return lock.error();
  std::string store_folder;
  if (!StoreFolderPath(&store_folder)) return ERROR_PATH_NOT_FOUND;
  // Archived certificates are included, so they can be deleted too and also count as users of a
  // container below.
  HCERTSTORE store = OpenMy(CERT_STORE_ENUM_ARCHIVED_FLAG);
  if (store == nullptr) return LastErrorOr(ERROR_PATH_NOT_FOUND);
  CRYPT_HASH_BLOB hash{size, const_cast<BYTE*>(thumbprint)};
  PCCERT_CONTEXT certificate =
      CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_SHA1_HASH, &hash, nullptr);
  DWORD error = certificate == nullptr ? CRYPT_E_NOT_FOUND : 0;
  std::optional<KeyProvInfo> info;
  if (error == 0) {
    // Read before the deletion because CertDeleteCertificateFromStore frees the context even when
    // it fails; certificate must not be used or freed after it.
    info = KeyProvInfoOf(certificate);
    if (!CertDeleteCertificateFromStore(certificate)) error = LastErrorOr(NTE_FAIL);
  }
  if (error == 0) error = RemoveEntryInfo(store_folder, thumbprint);
  std::string folder;
  // Two certificates may share a container, for example a renewed one issued for the same key. The
  // deleted certificate is no longer in the store at this point, so only the remaining ones can
  // keep the container alive.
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
  // The size includes the terminating null: a folder of 10 characters needs 11 bytes.
  return crypto::CopyOut(folder.c_str(), static_cast<DWORD>(folder.size() + 1), reinterpret_cast<BYTE*>(path), size);
}

// Whether an entry other than the one with thumbprint `except` (null: none) goes by name.
DWORD NameTaken(const std::string& folder, const std::string& name, const BYTE* except, bool* taken) {
  *taken = false;
  HCERTSTORE store = OpenMy(CERT_STORE_READONLY_FLAG | CERT_STORE_ENUM_ARCHIVED_FLAG);
  if (store == nullptr) return LastErrorOr(ERROR_PATH_NOT_FOUND);
  PCCERT_CONTEXT certificate = nullptr;
  // *taken is tested first, so once a match has been freed in the loop its context is not handed
  // to the enumeration again.
  while (!*taken && (certificate = CertEnumCertificatesInStore(store, certificate)) != nullptr) {
    BYTE thumbprint[kThumbprintBytes];
    DWORD size = sizeof thumbprint;
    // Both continue statements leave the context to the next enumeration call, which frees it.
    if (!CertGetCertificateContextProperty(certificate, CERT_SHA1_HASH_PROP_ID, thumbprint, &size)) continue;
    // Skipping the entry itself lets it be given the name it already goes by.
    if (except != nullptr && std::memcmp(thumbprint, except, kThumbprintBytes) == 0) continue;
    // The match is exact, so "Bob" and "bob" are different names. An entry without a kept name is
    // compared by its common name, which is therefore taken as well.
    if (NamedInfo(folder, certificate, thumbprint).name == name) {
      *taken = true;
      CertFreeCertificateContext(certificate);
    }
  }
  CertCloseStore(store, 0);
  return 0;
}

// Finds the entry with this thumbprint in an open "MY" store.
PCCERT_CONTEXT FindEntry(HCERTSTORE store, const BYTE* thumbprint) {
  // The caller must free the context returned; null means no entry has this thumbprint.
  CRYPT_HASH_BLOB hash{kThumbprintBytes, const_cast<BYTE*>(thumbprint)};
  return CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_SHA1_HASH, &hash, nullptr);
}

// The lock covers the check of the name as well as the write, so two callers that take it cannot
// both find the same name free.
DWORD SetName(const BYTE* thumbprint, DWORD size, const char* name) {
  if (thumbprint == nullptr || size != kThumbprintBytes || name == nullptr || *name == '\0') return E_INVALIDARG;
  StoreFolderLock lock;
  if (lock.error() != 0) return lock.error();
  std::string folder;
  if (!StoreFolderPath(&folder)) return ERROR_PATH_NOT_FOUND;
  HCERTSTORE store = OpenMy(CERT_STORE_READONLY_FLAG | CERT_STORE_ENUM_ARCHIVED_FLAG);
  if (store == nullptr) return LastErrorOr(ERROR_PATH_NOT_FOUND);
  // Only the presence of the entry matters here, so the context is freed before the store is
  // closed and the thumbprint alone is used from then on.
  PCCERT_CONTEXT certificate = FindEntry(store, thumbprint);
  const bool present = certificate != nullptr;
  if (certificate != nullptr) CertFreeCertificateContext(certificate);
  CertCloseStore(store, 0);
  if (!present) return CRYPT_E_NOT_FOUND;
  bool taken = false;
  if (DWORD error = NameTaken(folder, name, thumbprint, &taken)) return error;
  if (taken) return ERROR_ALREADY_EXISTS;
  // Reading the entry first carries its anchor mark over into the file that is written.
  EntryInfo info = ReadEntryInfo(folder, thumbprint);
  info.name = name;
  return WriteEntryInfo(folder, thumbprint, info);
}

DWORD ImportCertificate(const char* certificate_file, const char* name, DWORD flags, PCCERT_CONTEXT* stored) {
  // Set before any check, so the caller finds null after every failure and never an old pointer.
  if (stored != nullptr) *stored = nullptr;
  // KVSTORE_TRUST_ANCHOR is the only flag accepted; any other bit is refused before the file is
  // read.
  if (certificate_file == nullptr || (flags & ~KVSTORE_TRUST_ANCHOR) != 0) return E_INVALIDARG;
  std::vector<uint8_t> bytes;
  if (DWORD error = ReadWholeFile(certificate_file, &bytes)) return error;
  std::shared_ptr<const CertificateData> data;
  if (!ParseCertificateFile(bytes, &data)) return CRYPT_E_NOT_FOUND;
  const std::vector<uint8_t>& der = data->encoded();
  PCCERT_CONTEXT source =
      CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
  if (source == nullptr) return LastErrorOr(CRYPT_E_ASN1_CORRUPT);
  BYTE thumbprint[kThumbprintBytes];
  DWORD size = sizeof thumbprint;
  // A null or empty name means the caller gave none, and the common name is used in its place. It
  // can itself be empty.
  const std::string chosen = name != nullptr && *name != '\0' ? std::string(name) : CommonName(source);
  DWORD error =
      CertGetCertificateContextProperty(source, CERT_SHA1_HASH_PROP_ID, thumbprint, &size) ? 0 : LastErrorOr(NTE_FAIL);
  // The file is read and parsed before the lock is taken, which keeps the locked part short. From
  // here on failures are carried in error instead of being returned, because source and later
  // store must be released at the end.
  StoreFolderLock lock;
  if (error == 0) error = lock.error();
  std::string folder;
  if (error == 0 && !StoreFolderPath(&folder)) error = ERROR_PATH_NOT_FOUND;
  bool taken = false;
  // Looked up only when the caller gave no name, since a given name replaces the kept one.
  const std::string kept =
      error == 0 && (name == nullptr || *name == '\0') ? ReadEntryInfo(folder, thumbprint).name : "";
  // An entry that keeps its name needs no check. For example, importing a certificate again
  // without a name, when its file says "work", leaves "work" in place even if another entry uses
  // its common name.
  if (error == 0 && kept.empty()) error = NameTaken(folder, chosen, thumbprint, &taken);
  if (error == 0 && taken) error = ERROR_ALREADY_EXISTS;
  HCERTSTORE store = nullptr;
  // Opened without the read-only flag, as the certificate may have to be added.
  if (error == 0 && (store = OpenMy(0)) == nullptr) error = LastErrorOr(ERROR_PATH_NOT_FOUND);
  if (error == 0) {
    // The same certificate already present (perhaps with its key) stays as it is: only its name and
    // flags change.
    PCCERT_CONTEXT present = FindEntry(store, thumbprint);
    if (present != nullptr) {
      // The reference from FindEntry passes to the caller if it asked for the context; otherwise
      // it is released here.
      if (stored != nullptr) *stored = present;
      else CertFreeCertificateContext(present);
    } else if (!CertAddCertificateContextToStore(store, source, CERT_STORE_ADD_NEW, stored)) {
      error = LastErrorOr(NTE_FAIL);
    }
  }
  // Closing with flag 0 leaves contexts still held usable, so *stored stays valid for the caller.
  if (store != nullptr) CertCloseStore(store, 0);
  CertFreeCertificateContext(source);
  if (error == 0) {
    // A certificate already present keeps the name it has unless it is given another.
    EntryInfo info = ReadEntryInfo(folder, thumbprint);
    if (info.name.empty() || (name != nullptr && *name != '\0')) info.name = chosen;
    // Set in both directions: importing a present certificate without KVSTORE_TRUST_ANCHOR takes
    // its anchor mark away.
    info.anchor = (flags & KVSTORE_TRUST_ANCHOR) != 0;
    error = WriteEntryInfo(folder, thumbprint, info);
  }
  // Writing the entry file can fail after *stored was filled. The reference is then released here,
  // since a caller told of a failure would not know to free it.
  if (error != 0 && stored != nullptr && *stored != nullptr) {
    CertFreeCertificateContext(*stored);
    *stored = nullptr;
  }
  return error;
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

// On success a context returned through stored belongs to the caller, who frees it with
// CertFreeCertificateContext; stored may be null if it is not wanted.
BOOL WINAPI KvStoreImportCertificate(LPCSTR certificate_file, LPCSTR name, DWORD flags, PCCERT_CONTEXT* stored) {
  return CertCall([&] { return ImportCertificate(certificate_file, name, flags, stored); });
}

BOOL WINAPI KvStoreSetEntryName(const BYTE* thumbprint, DWORD size, LPCSTR name) {
  return CertCall([&] { return SetName(thumbprint, size, name); });
}

// Unlike the scoped StoreFolderLock used above, no object here releases the lock, so the caller
// must follow a successful call with KvStoreUnlockFolder.
BOOL WINAPI KvStoreLockFolder(void) {
  return CertCall([] { return LockStoreFolder(); });
}

BOOL WINAPI KvStoreUnlockFolder(void) {
  return CertCall([] { return UnlockStoreFolder(); });
}

}  // extern "C"
