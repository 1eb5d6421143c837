// Names and sentences for the codes the library and the platform leave as the last error.
#ifndef KVARCHIV_TOOL_MESSAGES_H_
#define KVARCHIV_TOOL_MESSAGES_H_

#include <cstdint>
#include <span>
#include <string>

namespace kvtool {

struct CodeMessage {
  uint32_t code;
  const char* name;
  const char* sentence;
};

// Every code of the library's public header, then the platform codes the tool meets.
std::span<const CodeMessage> CodeMessages();

// "0xC0ED0024 KVARCHIVE_E_NO_MATCHING_CERT: no certificate in the store can open this file";
// small system codes print in decimal, unknown ones as the number with "unknown error".
std::string DescribeCode(uint32_t code);

}  // namespace kvtool

#endif  // KVARCHIV_TOOL_MESSAGES_H_
