/*
 * Prints the outcome of one file on stdout, as a JSON record or as text. ReportOutcome tests for
 * JSON first and returns once the record is printed, so --quiet and --verbose shape the text form
 * only. The verdict and signature results come from FileOutcome, while OutcomeDetails adds the
 * stored name, size, mode, cipher and certificate. Both inputs are only read, and the borrowed
 * certificate must stay valid during the call.
 */
#include "outcome_report.h"

#include <cstdio>

#include "cert_details.h"
#include "json_report.h"
#include "output_mode.h"

namespace kvtool {
namespace {

// These strings are the status values of the JSON record; the return after the switch covers a
// value outside the enum.
const char* StatusName(Verdict verdict) {
  switch (verdict) {
    case Verdict::kDone:
      return "done";
    case Verdict::kFailed:
      return "failed";
    case Verdict::kNotReached:
      return "not reached";
    case Verdict::kSkipped:
      return "skipped";
    case Verdict::kCancelled:
      return "cancelled";
    case Verdict::kUntrusted:
      return "untrusted";
  }
  return "unknown";
}

// Both 0 and 255 stand for no known cipher, so neither is ever passed to CipherName.
bool HasCipher(ALG_ID cipher) { return cipher != 0 && cipher != 255; }

// "    aes128, 128-bit key; signer RSA 2048 bits, SHA-1 fingerprint AB:..." for --verbose.
std::string DetailLine(const FileOutcome& outcome, const OutcomeDetails& details) {
  std::string line;
  if (outcome.encrypted && HasCipher(details.cipher)) {
    line += CipherName(details.cipher);
    if (details.key_bits != 0) line += ", " + std::to_string(details.key_bits) + "-bit key";
  }
  if (outcome.is_signed && details.signer != nullptr) {
    // The separator is needed only when a cipher part came first; a file that is signed but not
    // encrypted starts directly with "signer".
    if (!line.empty()) line += "; ";
    line += "signer";
    const unsigned bits = PublicKeyBits(details.signer);
    // A size of 0 means the key size is unknown, and the RSA part is then left out.
    if (bits != 0) line += " RSA " + std::to_string(bits) + " bits,";
    line += " SHA-1 fingerprint " + Fingerprint(details.signer);
  }
  return line;
}

}  // namespace

const char* ProtectionName(DWORD mode) {
  switch (mode) {
    case KVARCHIVE_MODE_SIGNED:
      return "signed";
    case KVARCHIVE_MODE_ENCRYPTED:
      return "encrypted";
    case KVARCHIVE_MODE_SIGNED_AND_ENCRYPTED:
      return "both";
    default:
      return "unknown";
  }
}

void ReportOutcome(const FileOutcome& outcome, const OutcomeDetails& details) {
  const bool done = outcome.verdict == Verdict::kDone;
  if (JsonOutput()) {
    FileRecord record;
    record.index = details.index;
    record.name = details.stored_name;
    // A path is given only for a file that extraction kept; verify sets writes to false and so
    // reports none.
    if (done && outcome.writes) record.path = outcome.name;
    record.size = details.size;
    record.mode = ProtectionName(details.mode);
    record.compressed = details.compressed;
    record.armoured = details.armoured;
    // Said only of what was checked: false for anything not decrypted (or not encrypted).
    record.decrypted = done && outcome.encrypted;
    record.verified = done && outcome.verified;
    if (done && !outcome.signer.empty()) record.signer = outcome.signer;
    // The signer is named for a kept file and for one refused for its signer alike.
    const bool judged = done || outcome.verdict == Verdict::kUntrusted;
    if (outcome.verdict == Verdict::kUntrusted && !outcome.signer.empty()) record.signer = outcome.signer;
    // This one is the SHA-1 fingerprint, computed here from the certificate; the SHA-256 one below
    // arrives ready-made in the outcome.
    if (judged && outcome.is_signed && details.signer != nullptr) record.fingerprint = Fingerprint(details.signer);
    if (judged && !outcome.fingerprint.empty()) record.sha256 = outcome.fingerprint;
    if ((done && outcome.verified) || outcome.verdict == Verdict::kUntrusted) {
      // An untrusted verdict gives false whatever outcome.signer_trusted holds, and a verified
      // file accepted only by --any-signer gives false as well.
      record.signer_trusted = outcome.verdict == Verdict::kDone && outcome.signer_trusted;
    }
    if (outcome.verdict == Verdict::kUntrusted && !outcome.trust_why.empty()) record.trust_reason = outcome.trust_why;
    if (outcome.encrypted && HasCipher(details.cipher)) {
      record.cipher = CipherName(details.cipher);
      if (details.key_bits != 0) record.key_bits = details.key_bits;
    }
    record.status = StatusName(outcome.verdict);
    if (outcome.stage == Stage::kDecryption) record.stage = "decryption";
    if (outcome.stage == Stage::kVerification) record.stage = "verification";
    // The code is reported for kFailed alone; when that code is 0, the reason takes its place.
    record.error_code = outcome.verdict == Verdict::kFailed ? outcome.code : 0;
    if (outcome.verdict == Verdict::kFailed && outcome.code == 0) record.reason = outcome.reason;
    PrintJson(record);
    return;
  }
  // Quiet drops done and skipped files only; every verdict that Failed accepts is still printed.
  if (Quiet() && !Failed(outcome)) return;
  std::printf("%s\n", OutcomeLine(outcome).c_str());
  if (Verbose() && done) {
    const std::string line = DetailLine(outcome, details);
    if (!line.empty()) std::printf("    %s\n", line.c_str());
  }
}

}  // namespace kvtool
