#include "outcome.h"

#include "kvarchiv/kvarchiv.h"
#include "messages.h"

namespace kvtool {

bool IsFailure(uint32_t code) {
  return code != 0 && code != KVARCHIVE_S_NOT_PROCESSED && code != KVARCHIVE_S_NOT_YET_AVAILABLE;
}

bool Failed(const FileOutcome& outcome) {
  return IsFailure(outcome.decrypt) || IsFailure(outcome.verify) || IsFailure(outcome.other);
}

std::string OutcomeLine(const FileOutcome& outcome) {
  std::string line = outcome.path + ": ";
  if (IsFailure(outcome.decrypt)) {
    line += "decryption FAILED (" + DescribeCode(outcome.decrypt) + ")";
  } else if (outcome.encrypted) {
    line += outcome.decrypt == 0 ? "decrypted" : "not decrypted";
  } else {
    line += "not encrypted";
  }
  line += ", ";
  if (IsFailure(outcome.verify)) {
    line += "verification FAILED (" + DescribeCode(outcome.verify) + ")";
  } else if (outcome.verify == 0 && outcome.is_signed) {
    line += "verified";
    if (!outcome.signer.empty()) line += " (signer " + outcome.signer + ")";
  } else if (outcome.is_signed) {
    line += "no signature checked";
  } else {
    line += "not signed";
  }
  if (IsFailure(outcome.other)) line += ", FAILED (" + DescribeCode(outcome.other) + ")";
  return line;
}

}  // namespace kvtool
