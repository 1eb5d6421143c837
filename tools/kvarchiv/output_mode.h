// How much the tool says, and in which form: --quiet (errors only), --verbose (also algorithms,
// key sizes, signers' fingerprints and timings), --json (one JSON object per line on stdout).
#ifndef KVARCHIV_TOOL_OUTPUT_MODE_H_
#define KVARCHIV_TOOL_OUTPUT_MODE_H_

namespace kvtool {

enum class Verbosity { kQuiet, kNormal, kVerbose };

void SetVerbosity(Verbosity verbosity);
Verbosity CurrentVerbosity();
inline bool Quiet() { return CurrentVerbosity() == Verbosity::kQuiet; }
inline bool Verbose() { return CurrentVerbosity() == Verbosity::kVerbose; }

void SetJsonOutput(bool json);
bool JsonOutput();

}  // namespace kvtool

#endif  // KVARCHIV_TOOL_OUTPUT_MODE_H_
