/*
 * Decides whether a certificate may be used for encrypting to or signing with. FitForUse() parses
 * the encoded bytes again with OpenSSL, then checks the dates and after them the key usage. The
 * first check that fails is reported through PrintError() and ends the function, so a caller sees
 * one reason at a time.
 */
#include "certificate_fitness.h"

#include <openssl/asn1.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <memory>

#include "certificates.h"
#include "report.h"

namespace kvtool {
namespace {

std::string TimeText(const ASN1_TIME* time) {
  struct tm parts {};
  char text[64];
  if (ASN1_TIME_to_tm(time, &parts) != 1 || std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts) == 0) {
    return "?";
  }
  return text;
}

}  // namespace

bool FitForUse(PCCERT_CONTEXT certificate, CertificateUse use, bool allow_expired, const std::string& who) {
  const char* role = use == CertificateUse::kRecipient ? "recipient" : "signing";
  const std::string subject = "the " + std::string(role) + " certificate (" + NameText(certificate, false) + ")";
  // d2i_X509 advances the pointer it is given, so it gets this copy and pbCertEncoded stays put.
  const unsigned char* at = certificate->pbCertEncoded;
  std::unique_ptr<X509, decltype(&X509_free)> x509(
      d2i_X509(nullptr, &at, static_cast<long>(certificate->cbCertEncoded)), X509_free);
  if (x509 == nullptr) {
    PrintError(who, subject + " cannot be read");
    return false;
  }
  if (!allow_expired) {
    const ASN1_TIME* not_before = X509_get0_notBefore(x509.get());
    const ASN1_TIME* not_after = X509_get0_notAfter(x509.get());
    // X509_cmp_current_time returns 0 for a time it cannot read. Testing <= 0 here and >= 0 below
    // refuses such a certificate too, with "?" as the date if TimeText() cannot read it either.
    if (X509_cmp_current_time(not_after) <= 0) {
      PrintError(who,
                 subject + " expired on " + TimeText(not_after) + "; use a current one, or pack with --allow-expired");
      return false;
    }
    if (X509_cmp_current_time(not_before) >= 0) {
      PrintError(who, subject + " is not valid before " + TimeText(not_before) +
                          "; use a current one, or pack with --allow-expired");
      return false;
    }
  }
  // Without the extension every use is allowed.
  if ((X509_get_extension_flags(x509.get()) & EXFLAG_KUSAGE) != 0) {
    const uint32_t usage = X509_get_key_usage(x509.get());
    // allow_expired does not reach this check: a wrong key usage is refused either way.
    const uint32_t needed = use == CertificateUse::kRecipient ? KU_KEY_ENCIPHERMENT : KU_DIGITAL_SIGNATURE;
    if ((usage & needed) == 0) {
      PrintError(who, subject + "'s key usage does not allow " +
                          (use == CertificateUse::kRecipient ? "keyEncipherment: it cannot receive encrypted files"
                                                             : "digitalSignature: it cannot sign"));
      return false;
    }
  }
  return true;
}

}  // namespace kvtool
