#include "base/percent.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace kv {
namespace {

TEST(Percent, Values) {
  const struct {
    uint64_t part, whole;
    int percent;
  } cases[] = {
      {5, 0, 100},
      {0, 0, 100},
      {50, 100, 50},
      {150, 1000, 15},
      {2000, 1000, 100},
      {0, 7, 0},
      {1, 3, 33},
      {99, 100, 99},
      {999, 1000, 99},
      {1, 199, 1},
      {60, 199, 60},                      // whole / 100 is 1 above a whole of 100
      {150, 199, 100},                    // and the cap holds what that overshoots
      {UINT64_MAX / 2, 50, 100},          // part * 100 would wrap
      {UINT64_MAX - 1, UINT64_MAX, 100},  // whole / 100 rounds down, so 100 comes early
      {uint64_t{1} << 62, uint64_t{1} << 63, 50},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Percent(c.part, c.whole), c.percent) << c.part << "/" << c.whole;
  }
}

}  // namespace
}  // namespace kv
