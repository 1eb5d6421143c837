// The store helpers over Windows' own "MY" store of the current user: certificates in the system
// store, private keys in CSP key containers of the AES provider (which signs with SHA-256), the
// entry's name as its friendly name and the trust-anchor mark as a property of the tool's own.
#include "key_store.h"

#include <objbase.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include "utf8_path.h"

namespace {

// A property of the tool's own range: 1 when the certificate was imported as a trust anchor.
constexpr DWORD kTrustAnchorProperty = CERT_FIRST_USER_PROP_ID + 0x4B56;
const wchar_t kMutexName[] = L"Local\\kvarchiv-store-lock";

// Created by the first KvStoreLockFolder and kept open for later calls; null means that this
// process has not locked yet.
HANDLE gLock = nullptr;

HCERTSTORE OpenMy() { return CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"MY"); }

// Writes the store's changes now: a system store otherwise keeps them until its last context
// goes, and (under Wine) a property set on a stored context is not written at all.
bool Commit(HCERTSTORE store, PCCERT_CONTEXT changed) {
  // With changed null, only the additions and deletions already made through store are committed.
  // Otherwise the certificate is rebuilt and replaced first.
  if (changed != nullptr) {
    // A fresh context with the changed one's properties replaces the stored certificate.
    PCCERT_CONTEXT fresh =
        CertCreateCertificateContext(changed->dwCertEncodingType, changed->pbCertEncoded, changed->cbCertEncoded);
    if (fresh == nullptr) return false;
    bool ok = true;
    // These three properties are the ones carried over to the replacement. A further property that
    // the tool sets on certificates has to be listed here, or it is lost at the next commit of a
    // changed context.
    for (DWORD id : {static_cast<DWORD>(CERT_KEY_PROV_INFO_PROP_ID), static_cast<DWORD>(CERT_FRIENDLY_NAME_PROP_ID),
                     kTrustAnchorProperty}) {
      DWORD size = 0;
      // The first call asks for the size alone; a property the certificate does not have is
      // skipped.
      if (!CertGetCertificateContextProperty(changed, id, nullptr, &size) || size == 0) continue;
      std::vector<BYTE> value(size);
      if (!CertGetCertificateContextProperty(changed, id, value.data(), &size)) continue;
      CRYPT_DATA_BLOB blob = {size, value.data()};
      // The key-provider property is set from a pointer to the CRYPT_KEY_PROV_INFO structure
      // itself, whose strings lie further on in value. The other two are set from a blob that
      // holds size and pointer.
      const void* data = id == CERT_KEY_PROV_INFO_PROP_ID ? static_cast<const void*>(value.data()) : &blob;
      ok = ok && CertSetCertificateContextProperty(fresh, id, 0, data) != FALSE;
    }
    // Replaced by deleting and adding: a changed property alone does not reach the registry under Wine.
    PCCERT_CONTEXT existing = CertFindCertificateInStore(store, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                                                         CERT_FIND_EXISTING, fresh, nullptr);
    // The delete call frees existing whether or not it succeeds, so it must not be freed again.
    if (existing != nullptr) ok = ok && CertDeleteCertificateFromStore(existing) != FALSE;
    ok = ok && CertAddCertificateContextToStore(store, fresh, CERT_STORE_ADD_ALWAYS, nullptr) != FALSE;
    CertFreeCertificateContext(fresh);
    if (!ok) return false;
  }
  // A store that does not implement the commit control counts as committed.
  return CertControlStore(store, 0, CERT_STORE_CTRL_COMMIT, nullptr) != FALSE ||
         GetLastError() == ERROR_CALL_NOT_IMPLEMENTED;
}

// Lets a unique_ptr own the store handle, which is a void pointer. Closing with flag 0 keeps
// certificate contexts that are still held valid, which AddWithKey and KvStoreImportCertificate
// rely on when they hand one back after their store closes.
struct StoreCloser {
  void operator()(void* store) const { CertCloseStore(store, 0); }
};
using Store = std::unique_ptr<void, StoreCloser>;

// An open failure is given as ERROR_FILE_NOT_FOUND, since a stream carries no Windows error code.
// An empty file succeeds with no bytes.
bool ReadWholeFile(LPCSTR path, std::vector<BYTE>* bytes) {
  std::ifstream in(kvtool::Utf8ToWide(path).c_str(), std::ios::binary);
  if (!in) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return false;
  }
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// Gives the raw bytes of a property, or an empty vector when it is absent, has size zero or cannot
// be read. For the key-provider property the bytes start with a CRYPT_KEY_PROV_INFO whose string
// pointers lead into the same buffer, so the vector must outlive every use of them.
std::vector<BYTE> Property(PCCERT_CONTEXT certificate, DWORD id) {
  DWORD size = 0;
  if (!CertGetCertificateContextProperty(certificate, id, nullptr, &size) || size == 0) return {};
  std::vector<BYTE> value(size);
  if (!CertGetCertificateContextProperty(certificate, id, value.data(), &size)) return {};
  value.resize(size);
  return value;
}

// The friendly name wins; without one the entry goes by the subject's common name, and by an empty
// string when that is missing too.
std::string EntryName(PCCERT_CONTEXT certificate) {
  std::vector<BYTE> friendly = Property(certificate, CERT_FRIENDLY_NAME_PROP_ID);
  if (friendly.size() >= sizeof(wchar_t)) {
    // The property's size is in bytes: "ab" stored with its terminator takes 6 bytes and gives 3
    // characters, of which the loop below drops the null.
    std::wstring name(reinterpret_cast<const wchar_t*>(friendly.data()), friendly.size() / sizeof(wchar_t));
    while (!name.empty() && name.back() == L'\0') name.pop_back();
    if (!name.empty()) return kvtool::WideToUtf8(name);
  }
  wchar_t common[512];
  DWORD got =
      CertGetNameStringW(certificate, CERT_NAME_ATTR_TYPE, 0, const_cast<char*>(szOID_COMMON_NAME), common, 512);
  // The returned count includes the terminating null, so 1 means that no name was found.
  return got > 1 ? kvtool::WideToUtf8(common) : std::string();
}

bool SetName(PCCERT_CONTEXT certificate, const std::string& name) {
  std::wstring wide = kvtool::Utf8ToWide(name);
  // The blob's size is in bytes and covers the terminator: "ab" gives (2 + 1) * 2 = 6.
  CRYPT_DATA_BLOB blob = {static_cast<DWORD>((wide.size() + 1) * sizeof(wchar_t)),
                          reinterpret_cast<BYTE*>(wide.data())};
  return CertSetCertificateContextProperty(certificate, CERT_FRIENDLY_NAME_PROP_ID, 0, &blob) != FALSE;
}

bool SetAnchor(PCCERT_CONTEXT certificate, bool anchor) {
  BYTE one = 1;
  CRYPT_DATA_BLOB blob = {1, &one};
  // Null data removes the property. Clearing the mark counts as success whatever the call returns,
  // because the mark may not have been there.
  return CertSetCertificateContextProperty(certificate, kTrustAnchorProperty, 0, anchor ? &blob : nullptr) != FALSE ||
         !anchor;
}

// Another certificate of the store goes by name.
bool NameTakenByOther(HCERTSTORE store, const std::string& name, PCCERT_CONTEXT self) {
  // The enumeration frees the context passed back to it, so the loop frees one itself only when it
  // leaves early.
  PCCERT_CONTEXT it = nullptr;
  while ((it = CertEnumCertificatesInStore(store, it)) != nullptr) {
    // Leaving out self lets an entry be given the name it already has.
    if (self != nullptr && CertCompareCertificate(X509_ASN_ENCODING, it->pCertInfo, self->pCertInfo)) continue;
    if (EntryName(it) == name) {
      CertFreeCertificateContext(it);
      return true;
    }
  }
  return false;
}

// Returns a context that the caller must free, or null when no certificate in the store has this
// SHA-1 hash.
PCCERT_CONTEXT FindByThumbprint(HCERTSTORE store, const BYTE* thumbprint, DWORD size) {
  CRYPT_HASH_BLOB hash = {size, const_cast<BYTE*>(thumbprint)};
  return CertFindCertificateInStore(store, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, CERT_FIND_SHA1_HASH, &hash,
                                    nullptr);
}

// A new GUID in each name keeps containers apart, as CRYPT_NEWKEYSET fails on a name already in
// use. The GUID's text form takes 38 characters and a null, well within the buffer.
std::wstring NewContainerName() {
  GUID guid;
  CoCreateGuid(&guid);
  wchar_t text[64];
  StringFromGUID2(guid, text, 64);
  return std::wstring(L"kvarchiv-") + text;
}

// The certificate with its key in container (key_spec), added to MY (a present one is replaced).
BOOL AddWithKey(PCCERT_CONTEXT certificate, const std::wstring& container, DWORD key_spec, PCCERT_CONTEXT* stored) {
  CRYPT_KEY_PROV_INFO info = {};
  info.pwszContainerName = const_cast<wchar_t*>(container.c_str());
  info.pwszProvName = const_cast<wchar_t*>(MS_ENH_RSA_AES_PROV_W);
  info.dwProvType = PROV_RSA_AES;
  info.dwKeySpec = key_spec;
  // This property is what links the certificate to its key. It is set before the add so that the
  // stored copy carries it.
  if (!CertSetCertificateContextProperty(certificate, CERT_KEY_PROV_INFO_PROP_ID, 0, &info)) return FALSE;
  Store my(OpenMy());
  if (!my) return FALSE;
  PCCERT_CONTEXT added = nullptr;
  // A certificate that is already present is replaced, but the properties that only the old copy
  // had, such as a friendly name, pass to the new one.
  if (!CertAddCertificateContextToStore(my.get(), certificate, CERT_STORE_ADD_REPLACE_EXISTING_INHERIT_PROPERTIES,
                                        &added) ||
      !Commit(my.get(), nullptr)) {
    if (added != nullptr) CertFreeCertificateContext(added);
    return FALSE;
  }
  // A caller that passes stored owns the returned context and must free it.
  if (stored != nullptr) {
    *stored = added;
  } else {
    CertFreeCertificateContext(added);
  }
  return TRUE;
}

// Anything other than AT_SIGNATURE, 0 included, becomes AT_KEYEXCHANGE.
DWORD Spec(DWORD key_spec) { return key_spec == AT_SIGNATURE ? AT_SIGNATURE : AT_KEYEXCHANGE; }

struct Pkey {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct X509Free {
  void operator()(X509* certificate) const { X509_free(certificate); }
};

// The certificate of a PEM or DER file (the first PEM one).
PCCERT_CONTEXT LoadCertificate(const std::vector<BYTE>& bytes) {
  BIO* bio = BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size()));
  // Failing to find a PEM certificate is not an error yet: the bytes are then tried as DER, and
  // CertCreateCertificateContext decides whether they are a certificate.
  X509* parsed = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  std::unique_ptr<X509, X509Free> owner(parsed);
  std::vector<BYTE> der;
  if (parsed != nullptr) {
    // With a null output i2d_X509 only returns the length. The second call writes the bytes and
    // moves its pointer past them, hence the separate variable out.
    int length = i2d_X509(parsed, nullptr);
    der.resize(length > 0 ? static_cast<size_t>(length) : 0);
    unsigned char* out = der.data();
    if (length <= 0 || i2d_X509(parsed, &out) != length) der.clear();
  } else {
    der = bytes;
  }
  PCCERT_CONTEXT certificate =
      der.empty() ? nullptr
                  : CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
  if (certificate == nullptr) SetLastError(CRYPT_E_NOT_FOUND);
  return certificate;
}

}  // namespace

// Ignores the callback, so that commands can register one without a case for Windows.
void WINAPI KvStoreSetPassphraseCallback(KVSTORE_PASSPHRASE_CALLBACK, void*) {}

// Follows the usual Windows size protocol, with sizes that include the terminating null. A null
// path gets the needed size and TRUE. A buffer that is too small gets the size, ERROR_MORE_DATA
// and FALSE: with *size 20 the call fails and sets it to 30.
BOOL WINAPI KvStoreGetFolder(LPSTR path, DWORD* size) {
  static const char kName[] = "the current user's \"MY\" store";
  if (size == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (path == nullptr || *size < sizeof kName) {
    const bool small = path != nullptr;
    *size = sizeof kName;
    if (small) SetLastError(ERROR_MORE_DATA);
    return !small;
  }
  std::memcpy(path, kName, sizeof kName);
  *size = sizeof kName;
  return TRUE;
}

namespace {

// Puts the RSA key into a new container of the AES provider and the certificate, naming it, into
// MY. Errors as the store helpers give them.
BOOL StoreKeyAndCertificate(PCCERT_CONTEXT certificate, EVP_PKEY* key, DWORD key_spec, PCCERT_CONTEXT* stored) {
  // Holds the first error. Later steps run only while it is 0, so every path still reaches the
  // wiping and releasing below.
  DWORD failure = 0;
  if (EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) failure = NTE_BAD_ALGID;
  // The key must be the certificate's.
  std::unique_ptr<X509, X509Free> x509;
  if (failure == 0) {
    // d2i_X509 advances the pointer it is given, so it works on a copy and the context's own
    // pointer stays put.
    const unsigned char* in = certificate->pbCertEncoded;
    x509.reset(d2i_X509(nullptr, &in, certificate->cbCertEncoded));
    if (!x509 || X509_check_private_key(x509.get(), key) != 1) failure = NTE_BAD_PUBLIC_KEY;
  }
  std::vector<BYTE> der;
  if (failure == 0) {
    int length = i2d_PrivateKey(key, nullptr);  // PKCS #1 RSAPrivateKey for an RSA key
    der.resize(length > 0 ? static_cast<size_t>(length) : 0);
    unsigned char* out = der.data();
    if (length <= 0 || i2d_PrivateKey(key, &out) != length) failure = NTE_BAD_KEY;
  }
  BYTE* blob = nullptr;
  DWORD blob_size = 0;
  // Turns the PKCS #1 bytes into the key blob layout that CryptImportKey takes.
  // CRYPT_DECODE_ALLOC_FLAG makes the call allocate the blob, which is why LocalFree releases it.
  if (failure == 0 &&
      !CryptDecodeObjectEx(X509_ASN_ENCODING, PKCS_RSA_PRIVATE_KEY, der.data(), static_cast<DWORD>(der.size()),
                           CRYPT_DECODE_ALLOC_FLAG, nullptr, &blob, &blob_size)) {
    failure = GetLastError();
  }
  // The vector's destructor would leave the plain private key in freed memory, so it is wiped
  // here, after a failure as well.
  OPENSSL_cleanse(der.data(), der.size());
  const DWORD spec = Spec(key_spec);
  const std::wstring container = NewContainerName();
  HCRYPTPROV provider = 0;
  if (failure == 0) {
    // CryptImportKey chooses the container's signature or exchange slot by this algorithm. It has
    // to agree with spec, which AddWithKey records in the certificate, or the key would later be
    // sought in the wrong slot.
    reinterpret_cast<BLOBHEADER*>(blob)->aiKeyAlg = spec == AT_SIGNATURE ? CALG_RSA_SIGN : CALG_RSA_KEYX;
    HCRYPTKEY imported = 0;
    if (!CryptAcquireContextW(&provider, container.c_str(), MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, CRYPT_NEWKEYSET) ||
        !CryptImportKey(provider, blob, blob_size, 0, CRYPT_EXPORTABLE, &imported)) {
      failure = GetLastError();
    } else {
      // This closes the handle only; the key pair stays in the container.
      CryptDestroyKey(imported);
    }
  }
  if (blob != nullptr) {
    OPENSSL_cleanse(blob, blob_size);
    LocalFree(blob);
  }
  if (provider != 0) CryptReleaseContext(provider, 0);
  BOOL ok = failure == 0 && AddWithKey(certificate, container, spec, stored);
  if (failure == 0 && !ok) failure = GetLastError();
  // A failed run must not leave a key behind without its certificate, so the new container is
  // deleted. provider has been released by now and serves only as a sign that the container was
  // made. The error is set last because the deletion may overwrite it.
  if (!ok) {
    HCRYPTPROV gone = 0;
    if (provider != 0)
      CryptAcquireContextW(&gone, container.c_str(), MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, CRYPT_DELETEKEYSET);
    SetLastError(failure);
  }
  return ok;
}

// Carries a certificate from OpenSSL to CryptoAPI by way of its DER form. The context keeps its
// own copy of the bytes, and the caller frees it.
PCCERT_CONTEXT ContextOf(X509* certificate) {
  int length = i2d_X509(certificate, nullptr);
  if (length <= 0) return nullptr;
  std::vector<BYTE> der(static_cast<size_t>(length));
  unsigned char* out = der.data();
  if (i2d_X509(certificate, &out) != length) return nullptr;
  return CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
}

}  // namespace

// The key is held in the container, guarded by the account: the file's password is not kept.
BOOL WINAPI KvStoreImportPfx(LPCSTR pfx_file, LPCSTR password, DWORD key_spec, LPCSTR, PCCERT_CONTEXT* stored) {
  std::vector<BYTE> bytes;
  if (!ReadWholeFile(pfx_file, &bytes)) return FALSE;
  const unsigned char* in = bytes.data();
  PKCS12* pkcs12 = d2i_PKCS12(nullptr, &in, static_cast<long>(bytes.size()));
  if (pkcs12 == nullptr) {
    SetLastError(CRYPT_E_ASN1_BADTAG);
    return FALSE;
  }
  EVP_PKEY* key = nullptr;
  X509* certificate = nullptr;
  // A null password is passed as an empty one. The null last argument means that further
  // certificates in the file are not returned.
  const bool parsed = PKCS12_parse(pkcs12, password != nullptr ? password : "", &key, &certificate, nullptr) == 1;
  PKCS12_free(pkcs12);
  std::unique_ptr<EVP_PKEY, Pkey> key_owner(key);
  std::unique_ptr<X509, X509Free> certificate_owner(certificate);
  if (!parsed) {
    SetLastError(NTE_INCORRECT_PASSWORD);
    return FALSE;
  }
  // A file can parse well and still hold no key, or no certificate that goes with it.
  if (key == nullptr || certificate == nullptr) {
    SetLastError(CRYPT_E_NOT_FOUND);
    return FALSE;
  }
  PCCERT_CONTEXT context = ContextOf(certificate);
  if (context == nullptr) return FALSE;
  BOOL ok = StoreKeyAndCertificate(context, key, key_spec, stored);
  // Freeing the context may change the last error, so the value is kept and set again for the
  // caller.
  DWORD error = GetLastError();
  CertFreeCertificateContext(context);
  SetLastError(error);
  return ok;
}

BOOL WINAPI KvStoreImportPem(LPCSTR certificate_file, LPCSTR key_file, LPCSTR key_password, DWORD key_spec, LPCSTR,
                             PCCERT_CONTEXT* stored) {
  std::vector<BYTE> cert_bytes, key_bytes;
  if (!ReadWholeFile(certificate_file, &cert_bytes)) return FALSE;
  if (key_file != nullptr && !ReadWholeFile(key_file, &key_bytes)) return FALSE;
  // Without a key file the certificate file has to hold both; the PEM reader passes over blocks of
  // other types until it meets a private key.
  if (key_file == nullptr) key_bytes = cert_bytes;
  PCCERT_CONTEXT certificate = LoadCertificate(cert_bytes);
  if (certificate == nullptr) return FALSE;
  BIO* bio = BIO_new_mem_buf(key_bytes.data(), static_cast<int>(key_bytes.size()));
  // With no callback given, OpenSSL takes the last argument as the password. It must not be null,
  // because OpenSSL would then ask for an encrypted key's password on the terminal.
  EVP_PKEY* read = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, const_cast<char*>(key_password ? key_password : ""));
  BIO_free(bio);
  OPENSSL_cleanse(key_bytes.data(), key_bytes.size());
  std::unique_ptr<EVP_PKEY, Pkey> key(read);
  BOOL ok = FALSE;
  if (!key) {
    // Without a password the failure is reported as no key found, with one as a wrong password.
    SetLastError(key_password == nullptr || key_password[0] == '\0' ? CRYPT_E_NOT_FOUND : NTE_INCORRECT_PASSWORD);
  } else {
    ok = StoreKeyAndCertificate(certificate, key.get(), key_spec, stored);
  }
  DWORD error = GetLastError();
  CertFreeCertificateContext(certificate);
  SetLastError(error);
  return ok;
}

BOOL WINAPI KvStoreCreateSelfSigned(LPCSTR common_name, DWORD key_bits, DWORD valid_days, DWORD key_spec,
                                    LPCSTR protect_passphrase, PCCERT_CONTEXT* stored) {
  if (protect_passphrase != nullptr && protect_passphrase[0] != '\0') {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  // 0 selects 2048 bits. After that the size must be a multiple of 8 from 512 to 16384, so 2050 is
  // refused.
  if (key_bits == 0) key_bits = 2048;
  if (key_bits < 512 || key_bits > 16384 || key_bits % 8 != 0 || valid_days == 0 || common_name == nullptr) {
    SetLastError(NTE_BAD_FLAGS);
    return FALSE;
  }
  // The name as one CN attribute, whatever characters it holds.
  std::wstring name = kvtool::Utf8ToWide(common_name);
  CERT_RDN_ATTR attribute = {const_cast<char*>(szOID_COMMON_NAME),
                             CERT_RDN_UTF8_STRING,
                             {static_cast<DWORD>(name.size() * sizeof(wchar_t)), reinterpret_cast<BYTE*>(name.data())}};
  CERT_RDN rdn = {1, &attribute};
  CERT_NAME_INFO name_info = {1, &rdn};
  BYTE* subject = nullptr;
  DWORD subject_size = 0;
  if (!CryptEncodeObjectEx(X509_ASN_ENCODING, X509_UNICODE_NAME, &name_info, CRYPT_ENCODE_ALLOC_FLAG, nullptr, &subject,
                           &subject_size)) {
    return FALSE;
  }
  const DWORD spec = Spec(key_spec);
  const std::wstring container = NewContainerName();
  HCRYPTPROV provider = 0;
  HCRYPTKEY key = 0;
  PCCERT_CONTEXT made = nullptr;
  DWORD failure = 0;
  // CryptGenKey takes the key length from the upper 16 bits of its flags: 2048 << 16 is
  // 0x08000000. The size check above keeps the shift within 32 bits.
  if (!CryptAcquireContextW(&provider, container.c_str(), MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, CRYPT_NEWKEYSET) ||
      !CryptGenKey(provider, spec, (key_bits << 16) | CRYPT_EXPORTABLE, &key)) {
    failure = GetLastError();
  } else {
    CryptDestroyKey(key);
    BYTE usage_bits = CERT_DIGITAL_SIGNATURE_KEY_USAGE | CERT_KEY_ENCIPHERMENT_KEY_USAGE;
    CRYPT_BIT_BLOB usage = {1, &usage_bits, 0};
    BYTE* usage_der = nullptr;
    DWORD usage_size = 0;
    CryptEncodeObjectEx(X509_ASN_ENCODING, X509_KEY_USAGE, &usage, CRYPT_ENCODE_ALLOC_FLAG, nullptr, &usage_der,
                        &usage_size);
    // TRUE marks the key usage as critical. If its encoding failed, usage_der is null, the
    // extension count is 0 and the certificate is made without it.
    CERT_EXTENSION extension = {const_cast<char*>(szOID_KEY_USAGE), TRUE, {usage_size, usage_der}};
    CERT_EXTENSIONS extensions = {usage_der != nullptr ? 1u : 0u, &extension};
    // Named explicitly because CertCreateSelfSignCertificate signs with SHA-1 by default.
    CRYPT_ALGORITHM_IDENTIFIER signature = {const_cast<char*>(szOID_RSA_SHA256RSA), {0, nullptr}};
    CRYPT_KEY_PROV_INFO info = {};
    info.pwszContainerName = const_cast<wchar_t*>(container.c_str());
    info.pwszProvName = const_cast<wchar_t*>(MS_ENH_RSA_AES_PROV_W);
    info.dwProvType = PROV_RSA_AES;
    info.dwKeySpec = spec;
    SYSTEMTIME start, end;
    GetSystemTime(&start);
    FILETIME when;
    SystemTimeToFileTime(&start, &when);
    ULARGE_INTEGER ticks = {{when.dwLowDateTime, when.dwHighDateTime}};
    // FILETIME counts steps of 100 nanoseconds, 10,000,000 to a second, so one day adds
    // 864,000,000,000. The cast makes the whole product 64-bit.
    ticks.QuadPart += static_cast<ULONGLONG>(valid_days) * 24ull * 3600ull * 10000000ull;
    when = {ticks.LowPart, ticks.HighPart};
    FileTimeToSystemTime(&when, &end);
    CERT_NAME_BLOB subject_blob = {subject_size, subject};
    made = CertCreateSelfSignCertificate(provider, &subject_blob, 0, &info, &signature, &start, &end, &extensions);
    if (made == nullptr) failure = GetLastError();
    if (usage_der != nullptr) LocalFree(usage_der);
  }
  LocalFree(subject);
  if (provider != 0) CryptReleaseContext(provider, 0);
  BOOL ok = made != nullptr && AddWithKey(made, container, spec, stored);
  if (made != nullptr && !ok) failure = GetLastError();
  if (made != nullptr) CertFreeCertificateContext(made);
  // A container whose certificate was not made or stored is of no use, so it is removed before the
  // error is set for the caller.
  if (!ok) {
    HCRYPTPROV gone = 0;
    CryptAcquireContextW(&gone, container.c_str(), MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, CRYPT_DELETEKEYSET);
    SetLastError(failure);
  }
  return ok;
}

BOOL WINAPI KvStoreListEntries(KVSTORE_ENTRY_CALLBACK callback, void* context) {
  Store my(OpenMy());
  if (!my) return FALSE;
  PCCERT_CONTEXT it = nullptr;
  while ((it = CertEnumCertificatesInStore(my.get(), it)) != nullptr) {
    KVSTORE_ENTRY entry = {};
    entry.certificate = it;
    DWORD size = sizeof entry.thumbprint;
    CertGetCertificateContextProperty(it, CERT_SHA1_HASH_PROP_ID, entry.thumbprint, &size);
    // The property alone does not prove that a key exists. hasPrivateKey becomes TRUE only after
    // the container opens and the key is found in it, so an entry whose container is gone is
    // listed without a key. CRYPT_SILENT keeps the provider from showing a dialog during the
    // listing.
    std::vector<BYTE> info = Property(it, CERT_KEY_PROV_INFO_PROP_ID);
    if (info.size() >= sizeof(CRYPT_KEY_PROV_INFO)) {
      const auto* given = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(info.data());
      entry.keySpec = given->dwKeySpec;
      HCRYPTPROV provider = 0;
      if (CryptAcquireContextW(&provider, given->pwszContainerName, given->pwszProvName, given->dwProvType,
                               CRYPT_SILENT)) {
        HCRYPTKEY key = 0;
        if (CryptGetUserKey(provider, given->dwKeySpec, &key)) {
          entry.hasPrivateKey = TRUE;
          CryptDestroyKey(key);
        }
        CryptReleaseContext(provider, 0);
      }
    }
    const std::string name = EntryName(it);
    // The name and the certificate are valid only during the callback; one that needs them longer
    // has to make its own copy or duplicate.
    entry.name = name.c_str();
    // Presence is the mark, whatever the value: SetAnchor removes the property instead of storing
    // a 0.
    entry.trustAnchor = !Property(it, kTrustAnchorProperty).empty();
    // A callback that returns FALSE ends the listing early, which still counts as success.
    if (!callback(&entry, context)) {
      CertFreeCertificateContext(it);
      break;
    }
  }
  return TRUE;
}

BOOL WINAPI KvStoreDeleteEntry(const BYTE* thumbprint, DWORD size) {
  Store my(OpenMy());
  if (!my) return FALSE;
  PCCERT_CONTEXT found = FindByThumbprint(my.get(), thumbprint, size);
  if (found == nullptr) {
    SetLastError(CRYPT_E_NOT_FOUND);
    return FALSE;
  }
  // Read before the deletion, which frees found. given points into this vector from here to the
  // end of the function.
  std::vector<BYTE> info = Property(found, CERT_KEY_PROV_INFO_PROP_ID);
  if (!CertDeleteCertificateFromStore(found) || !Commit(my.get(), nullptr)) return FALSE;  // frees found
  if (info.size() < sizeof(CRYPT_KEY_PROV_INFO)) return TRUE;
  const auto* given = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(info.data());
  if (given->pwszContainerName == nullptr) return TRUE;
  // The container goes only when no other certificate of the store names it.
  PCCERT_CONTEXT it = nullptr;
  while ((it = CertEnumCertificatesInStore(my.get(), it)) != nullptr) {
    std::vector<BYTE> other = Property(it, CERT_KEY_PROV_INFO_PROP_ID);
    const auto* named = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(other.data());
    if (other.size() >= sizeof(CRYPT_KEY_PROV_INFO) && named->pwszContainerName != nullptr &&
        std::wcscmp(named->pwszContainerName, given->pwszContainerName) == 0) {
      CertFreeCertificateContext(it);
      return TRUE;
    }
  }
  HCRYPTPROV gone = 0;
  // The certificate is already gone at this point, so the outcome of removing the container does
  // not change the result.
  CryptAcquireContextW(&gone, given->pwszContainerName, given->pwszProvName, given->dwProvType, CRYPT_DELETEKEYSET);
  return TRUE;
}

BOOL WINAPI KvStoreImportCertificate(LPCSTR certificate_file, LPCSTR name, DWORD flags, PCCERT_CONTEXT* stored) {
  std::vector<BYTE> bytes;
  if (!ReadWholeFile(certificate_file, &bytes)) return FALSE;
  PCCERT_CONTEXT certificate = LoadCertificate(bytes);
  if (certificate == nullptr) return FALSE;
  Store my(OpenMy());
  if (!my) {
    CertFreeCertificateContext(certificate);
    return FALSE;
  }
  // Without a given name the certificate goes by its own, which for one just read from a file is
  // its common name.
  const std::string chosen = name != nullptr && name[0] != '\0' ? name : EntryName(certificate);
  // Checked before anything is added, so a refused import leaves the store unchanged. The
  // certificate itself is exempt, which allows it to be imported again under the same name.
  if (NameTakenByOther(my.get(), chosen, certificate)) {
    CertFreeCertificateContext(certificate);
    SetLastError(ERROR_ALREADY_EXISTS);
    return FALSE;
  }
  // The same certificate already present keeps its key-provider information.
  PCCERT_CONTEXT added = nullptr;
  BOOL ok = CertAddCertificateContextToStore(my.get(), certificate, CERT_STORE_ADD_USE_EXISTING, &added);
  CertFreeCertificateContext(certificate);
  if (!ok) return FALSE;
  // Each import sets the mark anew: importing a present anchor again without KVSTORE_TRUST_ANCHOR
  // clears it. Commit gets the changed context because it has to write the new properties along
  // with it.
  if (!SetName(added, chosen) || !SetAnchor(added, (flags & KVSTORE_TRUST_ANCHOR) != 0) || !Commit(my.get(), added)) {
    DWORD error = GetLastError();
    CertFreeCertificateContext(added);
    SetLastError(error);
    return FALSE;
  }
  if (stored != nullptr) {
    *stored = added;
  } else {
    CertFreeCertificateContext(added);
  }
  return TRUE;
}

BOOL WINAPI KvStoreSetEntryName(const BYTE* thumbprint, DWORD size, LPCSTR name) {
  if (name == nullptr || name[0] == '\0') {
    SetLastError(E_INVALIDARG);
    return FALSE;
  }
  Store my(OpenMy());
  if (!my) return FALSE;
  PCCERT_CONTEXT found = FindByThumbprint(my.get(), thumbprint, size);
  if (found == nullptr) {
    SetLastError(CRYPT_E_NOT_FOUND);
    return FALSE;
  }
  BOOL ok = FALSE;
  // Passing found exempts the entry itself, so setting its present name again succeeds.
  if (NameTakenByOther(my.get(), name, found)) {
    SetLastError(ERROR_ALREADY_EXISTS);
  } else {
    ok = SetName(found, name) && Commit(my.get(), found);
  }
  DWORD error = GetLastError();
  CertFreeCertificateContext(found);
  SetLastError(error);
  return ok;
}

BOOL WINAPI KvStoreLockFolder(void) {
  if (gLock == nullptr) gLock = CreateMutexW(nullptr, FALSE, kMutexName);
  if (gLock == nullptr) return FALSE;
  DWORD waited = WaitForSingleObject(gLock, INFINITE);
  // WAIT_ABANDONED means that the previous holder ended without releasing the mutex; ownership has
  // passed to this thread all the same. The owning thread may lock again without blocking, but
  // every lock then needs its own unlock.
  return waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
}

BOOL WINAPI KvStoreUnlockFolder(void) {
  // ReleaseMutex fails unless the calling thread owns the mutex, so the unlock must come from the
  // thread that locked. That case and a lock never taken are both reported as ERROR_NOT_LOCKED.
  if (gLock == nullptr || !ReleaseMutex(gLock)) {
    SetLastError(ERROR_NOT_LOCKED);
    return FALSE;
  }
  return TRUE;
}

BOOL WINAPI KvStoreChangePassphrase(PCCERT_CONTEXT, LPCSTR) {
  SetLastError(ERROR_NOT_SUPPORTED);
  return FALSE;
}
