// Whose signature it is: a valid signature counts as verified only when its signer is someone the
// user trusts. Trusted are a certificate of the store itself (a contact or one's own) and one that
// chains, at the current time, to a trust anchor of the store, with the store's other
// certificates as intermediates. --signer NAME narrows it to those entries; --any-signer accepts
// every signer.
#ifndef KVARCHIV_TOOL_SIGNER_TRUST_H_
#define KVARCHIV_TOOL_SIGNER_TRUST_H_

#include <string>
#include <vector>

#include "certificates.h"
#include "command_line.h"
#include "outcome.h"
#include "kvarchiv/kvarchiv.h"

namespace kvtool {

struct TrustDecision {
  bool trusted = false;
  std::string why;  // for an untrusted signer, what the chain check said (may be empty)
};

class SignerTrust {
 public:
  // Reads the store and the options --signer and --any-signer. False after reporting a store that
  // cannot be read or a --signer name it does not hold.
  bool Load(const ParsedArgs& parsed);

  bool any_signer() const { return any_signer_; }

  TrustDecision Judge(PCCERT_CONTEXT signer) const;

 private:
  bool any_signer_ = false;
  std::vector<StoreEntry> entries_;
  std::vector<Certificate> required_;  // from --signer; empty: any trusted signer
};

// Decides a verified file's signer: keeps it verified when the signer is trusted (or any signer
// is accepted), else makes it kUntrusted. Names the signer and its fingerprint either way.
void ApplyTrust(const SignerTrust& trust, PCCERT_CONTEXT signer, FileOutcome* outcome);

}  // namespace kvtool

#endif  // KVARCHIV_TOOL_SIGNER_TRUST_H_
