// The line extract and verify print per file, and whether that file counts as failed.
#ifndef KVARCHIV_TOOL_OUTCOME_H_
#define KVARCHIV_TOOL_OUTCOME_H_

#include <cstdint>
#include <string>

namespace kvtool {

struct FileOutcome {
  std::string path;           // the written path, or the stored name when nothing was written
  bool encrypted = false;
  bool is_signed = false;
  uint32_t decrypt = 0;       // 0, a failure code, or the not-processed status
  uint32_t verify = 0;
  uint32_t other = 0;         // an output or reading failure outside decryption and verification
  std::string signer;         // the signer's subject, when known
};

// True when a status field holds a failure rather than success or "not processed".
bool IsFailure(uint32_t code);
bool Failed(const FileOutcome& outcome);

// "PATH: decrypted, verified (signer CN=alice)" or the failures with their codes.
std::string OutcomeLine(const FileOutcome& outcome);

}  // namespace kvtool

#endif  // KVARCHIV_TOOL_OUTCOME_H_
