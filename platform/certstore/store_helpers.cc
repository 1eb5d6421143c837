/*
 * Puts a certificate and its RSA private key into the current user's "MY" store, and reads back
 * the key-provider information that ties the two together. StoreWithKey checks that key and
 * certificate match, writes the key file under the store folder's lock, and only then lets AddToMy
 * add the certificate through the public Cert calls. The container name comes from the
 * certificate's thumbprint, so storing the same certificate again leads to the same container.
 */
#include "certstore/store_helpers.h"

#include <openssl/x509.h>

#include <cstring>
#include <mutex>

#include "certstore/certificate.h"
#include "certstore/container_files.h"
#include "certstore/private_key_file.h"
#include "certstore/store_files.h"
#include "certstore/store_lock.h"
#include "kvarchiv/platform/winbase.h"
#include "kvarchiv/platform/wincrypt.h"
#include "win32/utf8.h"

namespace kvplatform::certstore {
namespace {

// The fallback must not be 0: it keeps a failed call that left no last error from being reported
// as success.
DWORD LastErrorOr(DWORD fallback) {
  const DWORD error = GetLastError();
  return error != 0 ? error : fallback;
}

// Adds the certificate with its key-provider information to "MY".
DWORD AddToMy(const std::vector<uint8_t>& der, const CRYPT_KEY_PROV_INFO& info, PCCERT_CONTEXT* stored) {
  PCCERT_CONTEXT source =
      CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
  if (source == nullptr) return LastErrorOr(CRYPT_E_ASN1_CORRUPT);
  DWORD error = 0;
  HCERTSTORE store = nullptr;
  // The property is set on the source before the add, so that the certificate carries it when it
  // enters the store.
  if (!CertSetCertificateContextProperty(source, CERT_KEY_PROV_INFO_PROP_ID, 0, &info)) {
    error = LastErrorOr(NTE_FAIL);
  } else if ((store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"MY")) ==
             nullptr) {
    error = LastErrorOr(ERROR_PATH_NOT_FOUND);
  } else if (!CertAddCertificateContextToStore(store, source, CERT_STORE_ADD_REPLACE_EXISTING, stored)) {
    error = LastErrorOr(NTE_FAIL);
  }
  // store is still null if an earlier step failed, which CertCloseStore accepts. The error was
  // saved before these calls, which could change the last error.
  CertCloseStore(store, 0);
  CertFreeCertificateContext(source);
  return error;
}

}  // namespace

DWORD StoreWithKey(const std::vector<uint8_t>& der, EVP_PKEY* key, DWORD key_spec, const char* protect,
                   PCCERT_CONTEXT* stored) {
  if (stored != nullptr) *stored = nullptr;
  if (key_spec == 0) key_spec = AT_KEYEXCHANGE;
  if (key_spec != AT_KEYEXCHANGE && key_spec != AT_SIGNATURE) return E_INVALIDARG;
  if (EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) return NTE_BAD_ALGID;
  std::shared_ptr<const CertificateData> data;
  if (DWORD error = CertificateData::Parse(der.data(), der.size(), &data)) return error;
  if (X509_check_private_key(data->x509(), key) != 1) return NTE_BAD_PUBLIC_KEY;
  // Held until the function returns, so other processes that take this lock cannot change the
  // store between the key and the certificate.
  StoreFolderLock lock;
  if (lock.error() != 0) return lock.error();

  // The key goes first, so that no reader finds the certificate before the key it names.
  const std::wstring container = L"kvarchiv-" + ToWide(HexOf(data->thumbprint(), kThumbprintBytes));
  std::string folder;
  if (!ContainerFolder(MS_ENHANCED_PROV_W, container, &folder)) return ERROR_PATH_NOT_FOUND;
  if (DWORD error = MakeContainer(folder, false)) return error;
  crypto::SecureBytes pem;
  const size_t protect_length = protect != nullptr ? std::strlen(protect) : 0;
  if (DWORD error = EncodePrivateKey(key, protect, protect_length, &pem)) return error;
  if (DWORD error = WriteKeyFile(folder, key_spec, pem)) return error;
  // A pair left from an import under the other key spec no longer belongs to the certificate.
  if (DWORD error = RemoveFile(KeyFile(folder, key_spec == AT_SIGNATURE ? AT_KEYEXCHANGE : AT_SIGNATURE))) {
    return error;
  }

  // CRYPT_KEY_PROV_INFO takes pointers to writable text, hence these copies; they must live until
  // AddToMy returns.
  std::wstring container_text = container;
  std::wstring provider_text = MS_ENHANCED_PROV_W;
  CRYPT_KEY_PROV_INFO info{};
  info.pwszContainerName = container_text.data();
  info.pwszProvName = provider_text.data();
  info.dwProvType = PROV_RSA_FULL;
  info.dwKeySpec = key_spec;
  return AddToMy(data->encoded(), info, stored);
}

// The information is copied out while the lock is held, so the result stays valid after the
// context is freed.
std::optional<KeyProvInfo> KeyProvInfoOf(PCCERT_CONTEXT context) {
  std::lock_guard<std::recursive_mutex> lock(CertLock());
  const Certificate* certificate = Certificate::Find(context);
  if (certificate == nullptr) return std::nullopt;
  return certificate->properties.key_prov_info;
}

}  // namespace kvplatform::certstore
