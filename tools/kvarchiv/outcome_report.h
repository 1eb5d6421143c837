// Where a file's outcome goes: its line (none for a success under --quiet, with the algorithms
// and the signer's fingerprint under --verbose), or its JSON object under --json.
#ifndef KVARCHIV_TOOL_OUTCOME_REPORT_H_
#define KVARCHIV_TOOL_OUTCOME_REPORT_H_

#include <optional>
#include <string>

#include "kvarchiv/kvarchiv.h"
#include "outcome.h"

namespace kvtool {

// What the decoder told about the file besides its verdict.
struct OutcomeDetails {
  unsigned index = 0;
  std::string stored_name;
  DWORD size = 0;
  DWORD mode = 0;                  // KVARCHIVE_MODE_*, from the file list
  std::optional<bool> compressed;  // unknown when the decoder does not say
  std::optional<bool> armoured;
  ALG_ID cipher = 0;  // 0 or 255: none known
  DWORD key_bits = 0;
  PCCERT_CONTEXT signer = nullptr;  // borrowed; null when unknown
};

// "signed", "encrypted", "both" or "unknown".
const char* ProtectionName(DWORD mode);

void ReportOutcome(const FileOutcome& outcome, const OutcomeDetails& details);

}  // namespace kvtool

#endif  // KVARCHIV_TOOL_OUTCOME_REPORT_H_
