/*
 * Decides whether the signer of a verified file is trusted and records that in the file's outcome.
 * Load comes first: it takes a snapshot of the store and the certificates named by --signer, and
 * Judge then works on that snapshot alone. Judge compares certificates directly and turns to an
 * OpenSSL chain check only when the store holds an anchor. ApplyTrust carries the decision into
 * the FileOutcome.
 */
#include "signer_trust.h"

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <cstring>
#include <memory>

#include "messages.h"
#include "report.h"

namespace kvtool {
namespace {

// d2i_X509 moves the pointer it is given, hence the local copy. Returns null for bytes OpenSSL
// cannot parse; otherwise the caller owns the result.
X509* ToX509(PCCERT_CONTEXT certificate) {
  const unsigned char* at = certificate->pbCertEncoded;
  return d2i_X509(nullptr, &at, static_cast<long>(certificate->cbCertEncoded));
}

using Store = std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)>;
using StoreContext = std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)>;
using Chain = std::unique_ptr<STACK_OF(X509), void (*)(STACK_OF(X509)*)>;

// Frees the certificates along with the stack, since the stack owns what was pushed on it.
void FreeChain(STACK_OF(X509) * chain) { sk_X509_pop_free(chain, X509_free); }

}  // namespace

bool SignerTrust::Load(const ParsedArgs& parsed) {
  any_signer_ = parsed.Has("any-signer");
  uint32_t error = 0;
  if (!ListStore(&entries_, &error)) {
    PrintCodeError("the store", "reading", error);
    return false;
  }
  for (const std::string& name : parsed.All("signer")) {
    bool found = false;
    for (const StoreEntry& entry : entries_) {
      if (entry.name != name) continue;
      // Entries sharing the name are all added, and Judge accepts a match with one of them. The
      // duplicated context gives required_ a reference of its own.
      required_.emplace_back(CertDuplicateCertificateContext(entry.certificate.get()));
      found = true;
    }
    if (!found) {
      PrintError(name, "--signer names no entry of the store (see 'kvarchiv certs')");
      return false;
    }
  }
  return true;
}

TrustDecision SignerTrust::Judge(PCCERT_CONTEXT signer) const {
  TrustDecision decision;
  if (signer == nullptr) return decision;
  // With --signer the named certificates alone count: neither the store's other entries nor its
  // anchors are looked at.
  if (!required_.empty()) {
    for (const Certificate& wanted : required_) {
      if (SameCertificate(wanted.get(), signer)) decision.trusted = true;
    }
    if (!decision.trusted) decision.why = "not the signer --signer asks for";
    return decision;
  }
  bool have_anchor = false;
  for (const StoreEntry& entry : entries_) {
    // An entry of the store is trusted as it stands, without the chain and time checks below.
    if (SameCertificate(entry.certificate.get(), signer)) {
      decision.trusted = true;
      return decision;
    }
    have_anchor = have_anchor || entry.anchor;
  }
  if (!have_anchor) return decision;

  // A chain to an anchor, built and checked by OpenSSL at the current time.
  Store store(X509_STORE_new(), X509_STORE_free);
  Chain intermediates(sk_X509_new_null(), FreeChain);
  std::unique_ptr<X509, decltype(&X509_free)> leaf(ToX509(signer), X509_free);
  // Declared last and so freed first, while the store, leaf and intermediates it points to still
  // exist.
  StoreContext context(X509_STORE_CTX_new(), X509_STORE_CTX_free);
  if (store == nullptr || intermediates == nullptr || leaf == nullptr || context == nullptr) {
    decision.why = "the signer's certificate cannot be checked";
    return decision;
  }
  for (const StoreEntry& entry : entries_) {
    X509* certificate = ToX509(entry.certificate.get());
    if (certificate == nullptr) continue;
    // Ownership differs: the X509_STORE takes its own reference, so ours is freed, while the stack
    // keeps the pointer itself and it is freed here only if the push failed.
    if (entry.anchor) {
      X509_STORE_add_cert(store.get(), certificate);
      X509_free(certificate);
    } else if (sk_X509_push(intermediates.get(), certificate) == 0) {
      X509_free(certificate);
    }
  }
  if (X509_STORE_CTX_init(context.get(), store.get(), leaf.get(), intermediates.get()) != 1) {
    decision.why = "the signer's certificate cannot be checked";
    return decision;
  }
  if (X509_verify_cert(context.get()) == 1) {
    decision.trusted = true;
    return decision;
  }
  const int error = X509_STORE_CTX_get_error(context.get());
  // Without a path to an anchor there is nothing more to say than "untrusted".
  if (error != X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY && error != X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT &&
      error != X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN && error != X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT) {
    decision.why = X509_verify_cert_error_string(error);
  }
  return decision;
}

void ApplyTrust(const SignerTrust& trust, PCCERT_CONTEXT signer, FileOutcome* outcome) {
  // A file that failed or was not verified keeps its verdict, so a trust result never covers an
  // earlier failure.
  if (outcome->verdict != Verdict::kDone || !outcome->verified) return;
  if (signer != nullptr) {
    outcome->signer = NameText(signer, false);
    outcome->fingerprint = Sha256Fingerprint(signer);
  }
  outcome->show_fingerprint = trust.any_signer();
  const TrustDecision decision = trust.Judge(signer);
  outcome->signer_trusted = decision.trusted;
  // With --any-signer the verdict stays, but signer_trusted still records what Judge found.
  if (decision.trusted || trust.any_signer()) return;
  outcome->verdict = Verdict::kUntrusted;
  outcome->trust_why = decision.why;
}

}  // namespace kvtool
