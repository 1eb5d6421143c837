/*
 * Walks the store's matches and stops at the first whose KeySpecOf equals the wanted spec, holding
 * the first match in reserve.
 */
#include "crypto/find_certificate_by_id.h"

#include "crypto/get_key_prov_info.h"

namespace kv {

BOOL FindCertificateById(HCERTSTORE store, const CERT_ID* id, PCCERT_CONTEXT* slot, DWORD wanted_key_spec) {
  if (slot == nullptr) return FALSE;
  if (*slot != nullptr) {
    CertFreeCertificateContext(*slot);
    *slot = nullptr;
  }
  if (store == nullptr || id == nullptr) return FALSE;

  PCCERT_CONTEXT fallback = nullptr;
  PCCERT_CONTEXT match = nullptr;
  // Each call frees the context passed as the previous one, so matches left behind need no
  // release.
  while ((match = CertFindCertificateInStore(store, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, CERT_FIND_CERT_ID, id,
                                             match)) != nullptr) {
    if (wanted_key_spec == 0) {
      *slot = match;
      return TRUE;
    }
    // The reserve needs its own reference, because the next search call frees match.
    if (fallback == nullptr) fallback = CertDuplicateCertificateContext(match);
    if (KeySpecOf(match) == wanted_key_spec) {
      CertFreeCertificateContext(fallback);
      *slot = match;
      return TRUE;
    }
  }
  *slot = fallback;
  return fallback != nullptr ? TRUE : FALSE;
}

}  // namespace kv
