/*
 * Checks FormatUtcTime against instants whose text is known. Each case is a tick count from 1601,
 * which FromTicks packs into a FILETIME and Format turns into a string for comparison.
 */
#include "base/format_utc_time.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace kv {
namespace {

// 100-nanosecond ticks between 1 January 1601 and 1 January 1970.
constexpr uint64_t kUnixEpochTicks = 116444736000000000ull;
constexpr uint64_t kTicksPerSecond = 10000000ull;

// The cast keeps the low 32 bits and the shift brings down the high 32.
FILETIME FromTicks(uint64_t ticks) {
  FILETIME time;
  time.dwLowDateTime = static_cast<DWORD>(ticks);
  time.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return time;
}

std::string Format(uint64_t ticks) {
  char block[kUtcTimeBlockSize];
  // The block starts without a zero byte, so the terminator that ends the string must come from
  // FormatUtcTime.
  std::memset(block, 'x', sizeof block);
  FormatUtcTime(FromTicks(ticks), block);
  return std::string(block);  // stops at the terminator, which must be in the block
}

struct Case {
  uint64_t ticks;
  const char* text;
};

// Only the last two year digits are written, so 1999 and 2099 give the same text.
TEST(FormatUtcTimeTest, WritesYearModuloHundredAndTwoDigitFields) {
  const Case cases[] = {
      {kUnixEpochTicks + 1458045045ull * kTicksPerSecond, "160315123045Z"},  // 15 March 2016 12:30:45
      {kUnixEpochTicks + 946684800ull * kTicksPerSecond, "000101000000Z"},   // 1 January 2000
      {kUnixEpochTicks + 1107936426ull * kTicksPerSecond, "050209080706Z"},  // 9 February 2005 08:07:06
      {kUnixEpochTicks + 946684799ull * kTicksPerSecond, "991231235959Z"},   // last second of 1999
      {kUnixEpochTicks + 4102444799ull * kTicksPerSecond, "991231235959Z"},  // last second of 2099
      {0, "010101000000Z"},                                                  // 1 January 1601
  };
  for (const Case& c : cases) EXPECT_EQ(Format(c.ticks), c.text) << c.ticks;
}

TEST(FormatUtcTimeTest, DropsTheSubSecondPart) {
  const uint64_t second = kUnixEpochTicks + 1458045045ull * kTicksPerSecond;
  // The last tick of second 45 still prints 45: the fraction is cut off, not rounded.
  EXPECT_EQ(Format(second + kTicksPerSecond - 1), "160315123045Z");
  EXPECT_EQ(Format(second + 1), "160315123045Z");
}

}  // namespace
}  // namespace kv
