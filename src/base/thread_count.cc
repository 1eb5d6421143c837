/*
 * Settles how many threads parallel work gets, from 1 to kMaxThreadCount: ThreadCount reads the
 * environment variable and the system's processor count afresh at each call and leaves the
 * decision to ParseThreadCount, which depends on its arguments alone.
 */
#include "base/thread_count.h"

#include <cstdlib>

#include "base/log_messages.h"
#include "base/win.h"

namespace kv {
namespace {

constexpr char kVariable[] = "KVARCHIV_THREADS";

unsigned Processors() {
  SYSTEM_INFO info{};
  GetSystemInfo(&info);
  const unsigned count = info.dwNumberOfProcessors != 0 ? info.dwNumberOfProcessors : 1u;
  return count < kMaxThreadCount ? count : kMaxThreadCount;
}

}  // namespace

unsigned ParseThreadCount(const char* value, unsigned processors, bool* refused) {
  if (refused != nullptr) *refused = false;
  if (processors == 0) processors = 1;
  if (processors > kMaxThreadCount) processors = kMaxThreadCount;
  if (value == nullptr || *value == '\0') return processors;
  // Cannot overflow, since a digit is added only while count is at most 64: "649" reaches 649 and
  // further digits change nothing, though they are still checked for being digits.
  unsigned long count = 0;
  for (const char* c = value; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') {
      if (refused != nullptr) *refused = true;
      return processors;
    }
    // Saturates: a long run of digits asks for the most there is.
    if (count <= kMaxThreadCount) count = count * 10 + static_cast<unsigned long>(*c - '0');
  }
  // Reached by "000" as well as "0".
  if (count == 0) return processors;
  return count < kMaxThreadCount ? static_cast<unsigned>(count) : kMaxThreadCount;
}

unsigned ThreadCount() {
  bool refused = false;
  const unsigned count = ParseThreadCount(std::getenv(kVariable), Processors(), &refused);
  if (refused) KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_WARNING, kMsgInvalidParameter, kVariable);
  return count;
}

}  // namespace kv
