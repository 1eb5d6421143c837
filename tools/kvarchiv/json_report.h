// --json: one JSON object per line on stdout, one for each file or certificate, made with a JSON
// library so that any name (control characters and invalid UTF-8 included) gives valid JSON.
#ifndef KVARCHIV_TOOL_JSON_REPORT_H_
#define KVARCHIV_TOOL_JSON_REPORT_H_

#include <cstdint>
#include <optional>
#include <string>

namespace kvtool {

// One archived file as list, verify and extract report it; unset fields are written as null.
struct FileRecord {
  unsigned index = 0;
  std::string name;                 // the stored name
  std::optional<std::string> path;  // where it was written (extract)
  std::optional<uint32_t> size;
  std::string mode;  // "signed", "encrypted", "both" or "unknown"
  std::optional<bool> compressed;
  std::optional<bool> armoured;
  std::optional<bool> decrypted;  // list: null; else whether it was decrypted (false when not encrypted)
  std::optional<bool> verified;
  std::optional<std::string> signer;
  std::optional<std::string> fingerprint;   // the signer certificate's SHA-1 fingerprint
  std::optional<std::string> sha256;        // and its SHA-256 fingerprint
  std::optional<bool> signer_trusted;       // whether the signer is one the user trusts
  std::optional<std::string> trust_reason;  // for an untrusted signer, what the chain check said
  std::optional<std::string> cipher;
  std::optional<uint32_t> key_bits;
  std::string status;                // "listed", "done", "failed", "not reached", "skipped", "cancelled", "untrusted"
  std::optional<std::string> stage;  // "decryption" or "verification" for a failure of that part
  uint32_t error_code = 0;
  std::optional<std::string> reason;  // a failure's reason when it has no code
};

// A store entry as certs reports it.
struct CertificateRecord {
  std::string name;
  std::string subject;
  std::string issuer;
  std::string serial;
  std::string fingerprint;
  bool has_key = false;
  bool key_protected = false;
  std::optional<std::string> not_before;  // the validity period, as certs prints it
  std::optional<std::string> not_after;
  std::optional<std::string> sha256;
  std::optional<bool> ca;  // a trust anchor
};

void PrintJson(const FileRecord& record);
void PrintJson(const CertificateRecord& record);

// The symbolic name of a code ("KVARCHIVE_E_BAD_SIGNATURE"), or empty when it has none.
std::string CodeName(uint32_t code);

}  // namespace kvtool

#endif  // KVARCHIV_TOOL_JSON_REPORT_H_
