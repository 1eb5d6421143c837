// A run of the streaming decoder over a whole archive, shared by extract --stream and verify.
#ifndef KVARCHIV_TOOL_DECODE_RUN_H_
#define KVARCHIV_TOOL_DECODE_RUN_H_

#include <string>

#include "command_line.h"

namespace kvtool {

// Decodes archive: into *folder (with --overwrite, --flat and --skip of parsed), or, for a null
// folder, decrypting and verifying only. Prints a line per decoded file; returns the exit status.
int DecodeArchive(const std::string& archive, const std::string* folder, const ParsedArgs& parsed);

}  // namespace kvtool

#endif  // KVARCHIV_TOOL_DECODE_RUN_H_
