// The line extract and verify print per file, and whether that file counts as failed. A verdict
// is made only from what the decoder reported for that file.
#ifndef KVARCHIV_TOOL_OUTCOME_H_
#define KVARCHIV_TOOL_OUTCOME_H_

#include <cstdint>
#include <string>

namespace kvtool {

enum class Verdict {
  kDone,        // decrypted where encrypted and verified where signed
  kFailed,      // the decoder worked on it and it failed
  kNotReached,  // the decoder stopped before it
  kSkipped,     // left out on request
  kCancelled,   // the run was stopped by a signal while on it
  kUntrusted,   // decrypted where encrypted, its signature valid, but its signer not trusted
};

// Which part of the work a failure belongs to.
enum class Stage { kNone, kDecryption, kVerification };

struct FileOutcome {
  std::string name;        // the written path, else the stored name (printed escaped)
  bool encrypted = false;  // from the archive's file list
  bool is_signed = false;
  bool empty = false;     // listed with size 0: a signed empty file carries no signature
  bool verified = false;  // a signature was checked and held (kDone only)
  Verdict verdict = Verdict::kNotReached;
  Stage stage = Stage::kNone;
  uint32_t code = 0;                           // the file's own failure code; 0 when the decoder gave none
  std::string reason = "no reason was given";  // shown for a failure without a code
  bool writes = true;                          // extraction (a failed file is said to be left unwritten)
  std::string signer;                          // the signer's subject, when known
  std::string fingerprint;                     // the signer certificate's SHA-256 fingerprint, when known
  bool show_fingerprint = false;               // --any-signer: the verified line names the certificate too
  bool signer_trusted = true;                  // false: accepted by --any-signer only, or kUntrusted
  std::string trust_why;                       // for an untrusted signer, what the chain check said
};

// True for every verdict that makes the exit status 1 (skipped files do not count).
bool Failed(const FileOutcome& outcome);

// "PATH: decrypted, verified (signer CN=alice)", "NAME: verification FAILED (code: sentence),
// nothing written", "NAME: decrypted, signature valid, untrusted signer (CN=mallory, SHA-256
// AB:...), not kept", "NAME: not reached", ...
std::string OutcomeLine(const FileOutcome& outcome);

}  // namespace kvtool

#endif  // KVARCHIV_TOOL_OUTCOME_H_
