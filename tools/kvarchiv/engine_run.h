// extract through the archive engine: one synchronous call on a thread of its own, with progress
// and Ctrl-C, and a line per file made from the engine's records and the call's result.
#ifndef KVARCHIV_TOOL_ENGINE_RUN_H_
#define KVARCHIV_TOOL_ENGINE_RUN_H_

#include <string>

#include "command_line.h"

namespace kvtool {

// Extracts archive below folder; prints a line per file; returns the exit status. --signer and
// --any-signer of parsed decide whose signatures count.
int ExtractWithEngine(const std::string& archive, const std::string& folder, const ParsedArgs& parsed);

}  // namespace kvtool

#endif  // KVARCHIV_TOOL_ENGINE_RUN_H_
