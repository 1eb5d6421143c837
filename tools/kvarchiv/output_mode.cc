/*
 * Holds the output settings in two process-wide variables without locking; they start as normal
 * verbosity and no JSON.
 */
#include "output_mode.h"

namespace kvtool {
namespace {

Verbosity g_verbosity = Verbosity::kNormal;
bool g_json = false;

}  // namespace

void SetVerbosity(Verbosity verbosity) { g_verbosity = verbosity; }
Verbosity CurrentVerbosity() { return g_verbosity; }
void SetJsonOutput(bool json) { g_json = json; }
bool JsonOutput() { return g_json; }

}  // namespace kvtool
