// CertFindCertificateInStore.
#include <openssl/x509v3.h>

#include <cstring>
#include <string>

#include "certstore/cert_call.h"
#include "certstore/integer_blob.h"
#include "certstore/name_text.h"
#include "certstore/store_search.h"
#include "kvarchiv/platform/wincrypt.h"
#include "win32/utf8.h"

namespace kvplatform::certstore {
namespace {

// A CERT_SHA1_HASH_PROP_ID property set on the certificate takes the place of the thumbprint held
// in its data, so the search sees the value the property reports.
bool SameThumbprint(const Certificate& certificate, const CRYPT_HASH_BLOB& hash) {
  auto set = certificate.properties.blobs.find(CERT_SHA1_HASH_PROP_ID);
  const uint8_t* thumbprint =
      set != certificate.properties.blobs.end() ? set->second.data() : certificate.data().thumbprint();
  // The length is tested before the pointer and the bytes, so a hash of another size matches
  // nothing and memcmp never reads past a shorter one.
  return hash.cbData == kThumbprintBytes && hash.pbData != nullptr &&
         std::memcmp(hash.pbData, thumbprint, kThumbprintBytes) == 0;
}

// The identifier comes from the subject key identifier extension, and a certificate without that
// extension matches no id. OpenSSL lends the string, so it is wrapped in a blob for SameBytes and
// not freed here.
bool SameKeyIdentifier(const Certificate& certificate, const CRYPT_HASH_BLOB& id) {
  const ASN1_OCTET_STRING* own = X509_get0_subject_key_id(const_cast<X509*>(certificate.data().x509()));
  if (own == nullptr) return false;
  const CRYPT_DATA_BLOB blob{static_cast<DWORD>(ASN1_STRING_length(own)),
                             const_cast<BYTE*>(ASN1_STRING_get0_data(own))};
  return SameBytes(blob, id);
}

// The issuer must agree byte for byte in its encoded form, while the serial is compared as an
// integer: 05 00 and 05 are the same serial.
bool SameIssuerAndSerial(const CERT_INFO& info, const CERT_NAME_BLOB& issuer, const CRYPT_INTEGER_BLOB& serial) {
  return SameBytes(info.Issuer, issuer) && SameInteger(info.SerialNumber, serial);
}

// The test for one find type and its parameter; E_INVALIDARG for a type or parameter it cannot use.
DWORD MatchFor(DWORD type, const void* para, CertificateMatch* match) {
  // Handled ahead of the null check because this type needs no parameter.
  if (type == CERT_FIND_ANY) {
    *match = [](const Certificate&) { return true; };
    return 0;
  }
  if (para == nullptr) return E_INVALIDARG;
  switch (type) {
    case CERT_FIND_SHA1_HASH: {
      // This copies only the length and the pointer, here and for the other blobs below. The
      // caller's bytes must stay in place for as long as the match is used.
      const CRYPT_HASH_BLOB hash = *static_cast<const CRYPT_HASH_BLOB*>(para);
      *match = [hash](const Certificate& c) { return SameThumbprint(c, hash); };
      return 0;
    }
    case CERT_FIND_SUBJECT_NAME:
    case CERT_FIND_ISSUER_NAME: {
      const CERT_NAME_BLOB name = *static_cast<const CERT_NAME_BLOB*>(para);
      const bool subject = type == CERT_FIND_SUBJECT_NAME;
      *match = [name, subject](const Certificate& c) {
        // Names are compared in encoded form, so two encodings of the same readable name do not
        // match.
        return SameBytes(subject ? c.data().info().Subject : c.data().info().Issuer, name);
      };
      return 0;
    }
    case CERT_FIND_SUBJECT_STR_A:
    case CERT_FIND_SUBJECT_STR_W:
    case CERT_FIND_ISSUER_STR_A:
    case CERT_FIND_ISSUER_STR_W: {
      const bool narrow = type == CERT_FIND_SUBJECT_STR_A || type == CERT_FIND_ISSUER_STR_A;
      const bool subject = type == CERT_FIND_SUBJECT_STR_A || type == CERT_FIND_SUBJECT_STR_W;
      // Unlike the blobs, the text is copied whole and moved into the match. The narrow types pass
      // char text and the wide ones wchar_t text, both ending in a null.
      std::wstring text =
          narrow ? ToWide(static_cast<const char*>(para)) : std::wstring(static_cast<const wchar_t*>(para));
      *match = [text = std::move(text), subject](const Certificate& c) {
        const X509* x509 = c.data().x509();
        return ContainsIgnoringCase(SimpleNameText(subject ? X509_get_subject_name(x509) : X509_get_issuer_name(x509)),
                                    text);
      };
      return 0;
    }
    case CERT_FIND_SUBJECT_CERT: {
      // Only Issuer and SerialNumber are read, so the other fields of the caller's CERT_INFO play
      // no part in the match.
      const CERT_INFO& wanted = *static_cast<const CERT_INFO*>(para);
      const CERT_NAME_BLOB issuer = wanted.Issuer;
      const CRYPT_INTEGER_BLOB serial = wanted.SerialNumber;
      *match = [issuer, serial](const Certificate& c) { return SameIssuerAndSerial(c.data().info(), issuer, serial); };
      return 0;
    }
    case CERT_FIND_EXISTING: {
      const auto* existing = static_cast<const CERT_CONTEXT*>(para);
      // Identity here means the same encoded bytes; the store and the other fields of the given
      // context are not looked at.
      const CRYPT_DATA_BLOB encoded{existing->cbCertEncoded, existing->pbCertEncoded};
      *match = [encoded](const Certificate& c) {
        const std::vector<uint8_t>& own = c.data().encoded();
        return SameBytes(CRYPT_DATA_BLOB{static_cast<DWORD>(own.size()), const_cast<BYTE*>(own.data())}, encoded);
      };
      return 0;
    }
    case CERT_FIND_CERT_ID: {
      const CERT_ID id = *static_cast<const CERT_ID*>(para);
      // dwIdChoice says which member of the id is filled in, so each match reads only the member
      // that belongs to its choice.
      switch (id.dwIdChoice) {
        case CERT_ID_ISSUER_SERIAL_NUMBER:
          *match = [id](const Certificate& c) {
            return SameIssuerAndSerial(c.data().info(), id.IssuerSerialNumber.Issuer,
                                       id.IssuerSerialNumber.SerialNumber);
          };
          return 0;
        case CERT_ID_KEY_IDENTIFIER:
          *match = [id](const Certificate& c) { return SameKeyIdentifier(c, id.KeyId); };
          return 0;
        case CERT_ID_SHA1_HASH:
          *match = [id](const Certificate& c) { return SameThumbprint(c, id.HashId); };
          return 0;
        default:
          return E_INVALIDARG;
      }
    }
    default:
      return E_INVALIDARG;
  }
}

DWORD Find(HCERTSTORE store, DWORD type, const void* para, PCCERT_CONTEXT previous, PCCERT_CONTEXT* found) {
  CertificateMatch match;
  // The parameter is judged before the store is touched, so an unusable type or parameter is
  // reported even when the store holds nothing to find.
  if (DWORD error = MatchFor(type, para, &match)) {
    CertFreeCertificateContext(previous);  // freed on every path, as the walk would
    return error;
  }
  return FindNext(store, previous, match, found);
}

}  // namespace
}  // namespace kvplatform::certstore

using namespace kvplatform::certstore;

extern "C" {

// The two unnamed arguments have no effect on the search. Passing the last result back as previous
// continues the walk, and that context is given up by the call, so the caller must not use or free
// it afterwards.
PCCERT_CONTEXT WINAPI CertFindCertificateInStore(HCERTSTORE store, DWORD, DWORD, DWORD find_type, const void* para,
                                                 PCCERT_CONTEXT previous) {
  PCCERT_CONTEXT found = nullptr;
  return CertCall([&] { return Find(store, find_type, para, previous, &found); }) ? found : nullptr;
}

}  // extern "C"
