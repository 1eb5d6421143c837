/*
 * Builds the tool's error lines on stderr; PrintCodeError words a failed operation and passes it
 * to PrintError, while UsageError also returns the exit status for its caller to hand on.
 */
#include "report.h"

#include <cstdio>

#include "messages.h"

namespace kvtool {

void PrintError(const std::string& subject, const std::string& reason) {
  std::fprintf(stderr, "kvarchiv: %s: %s\n", subject.c_str(), reason.c_str());
}

void PrintCodeError(const std::string& subject, const std::string& what, uint32_t code) {
  PrintError(subject, what + " failed: " + DescribeCode(code));
}

int UsageError(const std::string& command, const std::string& reason) {
  // Command "pack" gives "kvarchiv pack"; an empty one leaves the bare tool name.
  std::string prefix = command.empty() ? "kvarchiv" : "kvarchiv " + command;
  std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", prefix.c_str(), reason.c_str(), prefix.c_str());
  return kExitUsage;
}

}  // namespace kvtool
