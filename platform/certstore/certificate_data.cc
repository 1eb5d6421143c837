// Filling CERT_INFO from a certificate's DER with OpenSSL.
#include "certstore/certificate_data.h"

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>

#include <algorithm>
#include <ctime>

#include "crypto/library_context.h"
#include "kvarchiv/platform/wincrypt.h"

namespace kvplatform::certstore {
namespace {

// Seconds from 1601-01-01 (the FILETIME epoch) to 1970-01-01.
constexpr int64_t kFileTimeEpochOffset = 11644473600;
// A FILETIME tick is 100 ns.
constexpr int64_t kFileTimeTicksPerSecond = 10000000;

std::vector<uint8_t> Bytes(const unsigned char* data, int length) {
  if (data == nullptr || length <= 0) return {};
  return std::vector<uint8_t>(data, data + length);
}

std::string OidText(const ASN1_OBJECT* object) {
  char buffer[128];
  // The final 1 asks for dotted numbers instead of a name. The result is the full length even when
  // the buffer was too small, so 128 characters, which leave no room for the terminator, take the
  // second pass with an exact size.
  const int length = OBJ_obj2txt(buffer, sizeof buffer, object, 1);
  if (length < 0) return std::string();
  if (static_cast<size_t>(length) < sizeof buffer) return std::string(buffer, static_cast<size_t>(length));
  std::string text(static_cast<size_t>(length) + 1, '\0');
  OBJ_obj2txt(text.data(), static_cast<int>(text.size()), object, 1);
  text.resize(static_cast<size_t>(length));
  return text;
}

// The DER of an algorithm's parameters; empty when they are absent.
bool AlgorithmParameters(const X509_ALGOR* algorithm, std::string* oid, std::vector<uint8_t>* parameters) {
  const ASN1_OBJECT* object = nullptr;
  int type = V_ASN1_UNDEF;
  const void* value = nullptr;
  // The pointers obtained here belong to the algorithm. ASN1_TYPE_set1 below copies the value, so
  // freeing the temporary leaves the certificate untouched.
  X509_ALGOR_get0(&object, &type, &value, algorithm);
  if (object == nullptr) return false;
  *oid = OidText(object);
  parameters->clear();
  // Absent parameters give an empty blob, while an explicit NULL goes on and is encoded as the two
  // bytes 05 00.
  if (type == V_ASN1_UNDEF) return true;
  ASN1_TYPE* any = ASN1_TYPE_new();
  if (any == nullptr || ASN1_TYPE_set1(any, type, value) != 1) {
    ASN1_TYPE_free(any);
    return false;
  }
  unsigned char* der = nullptr;
  const int length = i2d_ASN1_TYPE(any, &der);
  ASN1_TYPE_free(any);
  if (length <= 0) return false;
  *parameters = Bytes(der, length);
  OPENSSL_free(der);
  return true;
}

// The content bytes of the serial number's DER INTEGER, sign byte included.
bool SerialContent(const ASN1_INTEGER* serial, std::vector<uint8_t>* content) {
  // Re-encoding yields the sign byte that OpenSSL's own form of the integer leaves out: serial 128
  // becomes 02 02 00 80, and its content is 00 80.
  unsigned char* der = nullptr;
  const int total = i2d_ASN1_INTEGER(serial, &der);
  if (total <= 0) return false;
  const unsigned char* at = der;
  long length = 0;
  int tag = 0;
  int tag_class = 0;
  const int header = ASN1_get_object(&at, &length, &tag, &tag_class, total);
  // Bit 0x80 of the result is the error flag of ASN1_get_object.
  const bool ok = (header & 0x80) == 0 && tag == V_ASN1_INTEGER;
  if (ok) *content = Bytes(at, static_cast<int>(length));
  OPENSSL_free(der);
  return ok;
}

bool ToFileTime(const ASN1_TIME* time, FILETIME* out) {
  tm parts{};
  // The null test matters because ASN1_TIME_to_tm takes null to mean the current time.
  if (time == nullptr || ASN1_TIME_to_tm(time, &parts) != 1) return false;
  const int64_t seconds = static_cast<int64_t>(timegm(&parts));
  // For 1970-01-01 seconds is 0, giving 116444736000000000 ticks: high half 0x019DB1DE, low half
  // 0xD53E8000.
  const uint64_t ticks = static_cast<uint64_t>(seconds + kFileTimeEpochOffset) * kFileTimeTicksPerSecond;
  out->dwLowDateTime = static_cast<DWORD>(ticks);
  out->dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return true;
}

// An absent bit string leaves a zeroed blob. The low three flag bits count the unused bits, but
// only when the flag beside them is set: 10 bits in two bytes leave 6.
void BitBlob(const ASN1_BIT_STRING* bits, std::vector<uint8_t>* storage, CRYPT_BIT_BLOB* blob) {
  *blob = CRYPT_BIT_BLOB{};
  if (bits == nullptr) return;
  *storage = Bytes(ASN1_STRING_get0_data(bits), ASN1_STRING_length(bits));
  blob->cbData = static_cast<DWORD>(storage->size());
  blob->pbData = storage->empty() ? nullptr : storage->data();
  if ((bits->flags & ASN1_STRING_FLAG_BITS_LEFT) != 0) blob->cUnusedBits = static_cast<DWORD>(bits->flags & 7);
}

template <typename Blob>
void Point(std::vector<uint8_t>& storage, Blob* blob) {
  // The blob borrows the vector's memory, so storage must have its final content before this call
  // and must not change afterwards.
  blob->cbData = static_cast<DWORD>(storage.size());
  blob->pbData = storage.empty() ? nullptr : storage.data();
}

const EVP_MD* Sha1() {
  const EVP_MD* digest = crypto::FetchDigest("SHA1");
  // Falls back to the digest built into OpenSSL when the fetch gives none.
  return digest != nullptr ? digest : EVP_sha1();
}

}  // namespace

// Tells truncated input from malformed input before the full decode. *out is set only on success;
// on an early return the shared pointer destroys the partly filled object.
DWORD CertificateData::Parse(const uint8_t* encoded, size_t size, std::shared_ptr<const CertificateData>* out) {
  // Must come first, as the next check reads encoded[0].
  if (size == 0) return CRYPT_E_ASN1_EOD;
  if (encoded[0] != (V_ASN1_SEQUENCE | V_ASN1_CONSTRUCTED)) return CRYPT_E_ASN1_BADTAG;
  // Capped so that the conversion cannot turn negative where long has 32 bits.
  const long limit = static_cast<long>(std::min<size_t>(size, 0x7FFFFFFF));
  const unsigned char* at = encoded;
  long length = 0;
  int tag = 0;
  int tag_class = 0;
  // The error flag is also set when the header promises more than is there, such as 1280 content
  // bytes in a 100-byte input, so a cut-off certificate ends here.
  if ((ASN1_get_object(&at, &length, &tag, &tag_class, limit) & 0x80) != 0) return CRYPT_E_ASN1_EOD;

  std::shared_ptr<CertificateData> data(new CertificateData);
  // Created beforehand so that d2i_X509 decodes into an object tied to this library context.
  data->x509_ = X509_new_ex(crypto::LibraryContext(), nullptr);
  if (data->x509_ == nullptr) return E_OUTOFMEMORY;
  at = encoded;
  if (d2i_X509(&data->x509_, &at, limit) == nullptr) {
    data->x509_ = nullptr;  // d2i freed it
    return CRYPT_E_ASN1_CORRUPT;
  }
  // d2i_X509 has moved at past the certificate, so trailing bytes are left out of the stored
  // encoding and of the thumbprint.
  data->encoded_.assign(encoded, at);
  if (DWORD error = data->Fill()) return error;
  *out = std::move(data);
  return 0;
}

// x509_ is null after a failed decode, which X509_free accepts.
CertificateData::~CertificateData() { X509_free(x509_); }

// Copies each part into a member and then points info_ at it. The members own all the memory that
// info_ refers to, so they must stay unchanged once this returns.
DWORD CertificateData::Fill() {
  X509* x = x509_;
  unsigned int digest_length = 0;
  if (EVP_Digest(encoded_.data(), encoded_.size(), thumbprint_, &digest_length, Sha1(), nullptr) != 1 ||
      digest_length != kThumbprintBytes) {
    return NTE_FAIL;
  }

  // The encoded value is one less than the version's name: 2 means v3.
  info_.dwVersion = static_cast<DWORD>(X509_get_version(x));
  if (!SerialContent(X509_get0_serialNumber(x), &serial_)) return CRYPT_E_ASN1_CORRUPT;
  std::reverse(serial_.begin(), serial_.end());  // CryptoAPI keeps it least significant byte first
  Point(serial_, &info_.SerialNumber);

  if (!AlgorithmParameters(X509_get0_tbs_sigalg(x), &signature_oid_, &signature_parameters_)) {
    return CRYPT_E_ASN1_CORRUPT;
  }
  info_.SignatureAlgorithm.pszObjId = signature_oid_.data();
  Point(signature_parameters_, &info_.SignatureAlgorithm.Parameters);

  const unsigned char* der = nullptr;
  size_t der_length = 0;
  if (X509_NAME_get0_der(X509_get_issuer_name(x), &der, &der_length) != 1) return CRYPT_E_ASN1_CORRUPT;
  // The DER belongs to the X509_NAME; the copy gives info_ a buffer of its own, and der can be
  // reused for the subject.
  issuer_.assign(der, der + der_length);
  Point(issuer_, &info_.Issuer);
  if (X509_NAME_get0_der(X509_get_subject_name(x), &der, &der_length) != 1) return CRYPT_E_ASN1_CORRUPT;
  subject_.assign(der, der + der_length);
  Point(subject_, &info_.Subject);

  if (!ToFileTime(X509_get0_notBefore(x), &info_.NotBefore) || !ToFileTime(X509_get0_notAfter(x), &info_.NotAfter)) {
    return CRYPT_E_ASN1_CORRUPT;
  }

  const unsigned char* key = nullptr;
  int key_length = 0;
  X509_ALGOR* key_algorithm = nullptr;
  if (X509_PUBKEY_get0_param(nullptr, &key, &key_length, &key_algorithm, X509_get_X509_PUBKEY(x)) != 1 ||
      !AlgorithmParameters(key_algorithm, &key_oid_, &key_parameters_)) {
    return CRYPT_E_ASN1_CORRUPT;
  }
  info_.SubjectPublicKeyInfo.Algorithm.pszObjId = key_oid_.data();
  Point(key_parameters_, &info_.SubjectPublicKeyInfo.Algorithm.Parameters);
  // key holds the bit string's content without its leading count of unused bits.
  public_key_ = Bytes(key, key_length);
  info_.SubjectPublicKeyInfo.PublicKey.cbData = static_cast<DWORD>(public_key_.size());
  info_.SubjectPublicKeyInfo.PublicKey.pbData = public_key_.empty() ? nullptr : public_key_.data();

  const ASN1_BIT_STRING* issuer_uid = nullptr;
  const ASN1_BIT_STRING* subject_uid = nullptr;
  X509_get0_uids(x, &issuer_uid, &subject_uid);
  BitBlob(issuer_uid, &issuer_unique_id_, &info_.IssuerUniqueId);
  BitBlob(subject_uid, &subject_unique_id_, &info_.SubjectUniqueId);

  const int count = X509_get_ext_count(x);
  extensions_.reserve(static_cast<size_t>(std::max(count, 0)));
  for (int i = 0; i < count; ++i) {
    X509_EXTENSION* extension = X509_get_ext(x, i);
    const ASN1_OCTET_STRING* value = X509_EXTENSION_get_data(extension);
    extensions_.push_back({OidText(X509_EXTENSION_get_object(extension)),
                           Bytes(ASN1_STRING_get0_data(value), ASN1_STRING_length(value))});
  }
  extension_records_.resize(extensions_.size());
  for (size_t i = 0; i < extensions_.size(); ++i) {
    extension_records_[i].pszObjId = extensions_[i].oid.data();
    // Index i names the same extension in the certificate, extensions_ and the records, as the
    // first loop skips none.
    extension_records_[i].fCritical = X509_EXTENSION_get_critical(X509_get_ext(x, static_cast<int>(i))) > 0;
    Point(extensions_[i].value, &extension_records_[i].Value);
  }
  info_.cExtension = static_cast<DWORD>(extension_records_.size());
  info_.rgExtension = extension_records_.empty() ? nullptr : extension_records_.data();
  return 0;
}

}  // namespace kvplatform::certstore
