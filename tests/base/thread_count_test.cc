// The thread count a KVARCHIV_THREADS value asks for, and the process's count from the variable.
#include <gtest/gtest.h>

#include "../support/environment.h"
#include "base/thread_count.h"
#include "base/win.h"

namespace kv {
namespace {

// Each case passes 12 as the processor count, so an expected 12 means the value was not used.
// Numbers above the limit are capped and not refused, even twenty nines, which would overflow 64
// bits; signs, spaces and trailing characters are refused.
TEST(ThreadCount, ParsesTheVariable) {
  const struct {
    const char* value;
    unsigned expected;
    bool refused;
  } cases[] = {
      {nullptr, 12, false},  // unset: every processor
      {"", 12, false},
      {"0", 12, false},
      {"000", 12, false},
      {"1", 1, false},
      {"8", 8, false},
      {"0016", 16, false},
      {"64", 64, false},
      {"65", kMaxThreadCount, false},
      {"99999999999999999999", kMaxThreadCount, false},
      {"-1", 12, true},
      {"+2", 12, true},
      {" 2", 12, true},
      {"2 ", 12, true},
      {"two", 12, true},
      {"4x", 12, true},
      {"1.5", 12, true},
  };
  for (const auto& c : cases) {
    // Starts as the opposite of the expected answer, so the function must write the flag in both
    // outcomes.
    bool refused = !c.refused;
    EXPECT_EQ(ParseThreadCount(c.value, 12, &refused), c.expected) << (c.value ? c.value : "(unset)");
    EXPECT_EQ(refused, c.refused) << (c.value ? c.value : "(unset)");
  }
  EXPECT_EQ(ParseThreadCount(nullptr, 0, nullptr), 1u);  // a machine always has one
  EXPECT_EQ(ParseThreadCount(nullptr, 500, nullptr), kMaxThreadCount);
}

TEST(ThreadCount, ReadsTheEnvironmentWithTheProcessorCount) {
  SYSTEM_INFO info{};
  GetSystemInfo(&info);
  ASSERT_GE(info.dwNumberOfProcessors, 1u);
  // The processor count is capped like a requested one, so the expectation also holds on a machine
  // with more than kMaxThreadCount processors.
  const unsigned all = info.dwNumberOfProcessors < kMaxThreadCount ? info.dwNumberOfProcessors : kMaxThreadCount;
  kvtest::RemoveEnvironment("KVARCHIV_THREADS");
  EXPECT_EQ(ThreadCount(), all);
  // The variable is read at each call: the result follows every change within the same process.
  kvtest::SetEnvironment("KVARCHIV_THREADS", "3");
  EXPECT_EQ(ThreadCount(), 3u);
  kvtest::SetEnvironment("KVARCHIV_THREADS", "1");
  EXPECT_EQ(ThreadCount(), 1u);
  kvtest::SetEnvironment("KVARCHIV_THREADS", "lots");
  EXPECT_EQ(ThreadCount(), all);
  kvtest::RemoveEnvironment("KVARCHIV_THREADS");
}

}  // namespace
}  // namespace kv
