// How the tool speaks: exit statuses and error lines on stderr.
#ifndef KVARCHIV_TOOL_REPORT_H_
#define KVARCHIV_TOOL_REPORT_H_

#include <cstdint>
#include <string>

namespace kvtool {

// Exit statuses, as tar and gpg use them.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;       // a file failed to decrypt or verify, or an operation failed
constexpr int kExitUsage = 2;        // the command line is wrong
constexpr int kExitCancelled = 130;  // stopped by Ctrl-C (128 + SIGINT)

// "kvarchiv: SUBJECT: REASON" on stderr; SUBJECT is the file or name concerned.
void PrintError(const std::string& subject, const std::string& reason);

// PrintError with "WHAT failed: <code's name and sentence>".
void PrintCodeError(const std::string& subject, const std::string& what, uint32_t code);

// A usage error with a hint to the level's --help; returns kExitUsage.
int UsageError(const std::string& command, const std::string& reason);

}  // namespace kvtool

#endif  // KVARCHIV_TOOL_REPORT_H_
