/*
 * Turns what is known of one file into the line shown to the user and into a yes or no for the
 * exit status. OutcomeLine starts with the escaped name and lets the verdict pick the wording,
 * while stage, code, signer and the writes flag fill in the detail. Both functions only read the
 * outcome and keep no state.
 */
#include "outcome.h"

#include "display_name.h"
#include "messages.h"

namespace kvtool {

// Files not reached, cancelled or refused for their signer count as failures too.
bool Failed(const FileOutcome& outcome) {
  return outcome.verdict != Verdict::kDone && outcome.verdict != Verdict::kSkipped;
}

std::string OutcomeLine(const FileOutcome& outcome) {
  std::string line = DisplayName(outcome.name) + ": ";
  switch (outcome.verdict) {
    case Verdict::kDone:
      line += outcome.encrypted ? "decrypted" : "not encrypted";
      line += ", ";
      if (!outcome.is_signed) {
        line += "not signed";
      } else if (outcome.verified) {
        line += "verified";
        if (outcome.show_fingerprint && !outcome.fingerprint.empty()) {
          line += " (signer " + outcome.signer + ", SHA-256 " + outcome.fingerprint;
          line += outcome.signer_trusted ? ")" : ", not a trusted signer)";
        } else if (!outcome.signer.empty()) {
          line += " (signer " + outcome.signer + ")";
        }
      } else {
        // Under kDone, signed but not verified is read as an empty file, so a caller must not
        // report any other unchecked file as done.
        line += "empty, no signature to check";
      }
      return line;
    case Verdict::kFailed: {
      if (outcome.stage == Stage::kDecryption) line += "decryption ";
      if (outcome.stage == Stage::kVerification) line += "verification ";
      line += "FAILED (";
      // Code 0 means the decoder gave none, so the reason text stands in for it.
      line += outcome.code != 0 ? DescribeCode(outcome.code) : outcome.reason;
      line += ")";
      if (outcome.writes) line += ", nothing written";
      return line;
    }
    case Verdict::kUntrusted:
      line += outcome.encrypted ? "decrypted" : "not encrypted";
      line += ", signature valid, untrusted signer (";
      line += outcome.signer.empty() ? std::string("signer not known") : outcome.signer;
      if (!outcome.fingerprint.empty()) line += ", SHA-256 " + outcome.fingerprint;
      if (!outcome.trust_why.empty()) line += ": " + outcome.trust_why;
      line += ")";
      if (outcome.writes) line += ", not kept";
      return line;
    case Verdict::kNotReached:
      return line + "not reached";
    case Verdict::kSkipped:
      return line + "skipped";
    case Verdict::kCancelled:
      return line + (outcome.writes ? "cancelled, not written" : "cancelled");
  }
  return line;
}

}  // namespace kvtool
