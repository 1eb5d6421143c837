// The logger has its own text for every message number the archive library logs.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <set>
#include <string>

#include "kvlog64.h"

namespace {

// Every message number logged by the archive library.
constexpr unsigned kMessagesInUse[] = {
    1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 14, 15, 16, 18, 20, 21, 22, 23, 24, 25, 26,  30,  32,  33,  35, 37,
    38, 39, 40, 41, 42, 43, 44, 45, 47, 48, 52, 55, 56, 57, 58, 59, 60, 61, 62, 63, 64, 66, 67,  68,  69,  70,  71, 72,
    73, 74, 75, 76, 77, 78, 79, 80, 81, 82, 83, 84, 85, 86, 87, 89, 90, 91, 92, 94, 95, 96, 101, 102, 103, 104,
};

TEST(MessageTable, EveryNumberInUseHasItsOwnText) {
  // UINT_MAX stands in for a number the table does not list, so its text is the fallback that a
  // missing entry would also return.
  const std::string generic = KVLogMessageText(UINT_MAX);
  std::set<std::string> texts;
  for (unsigned n : kMessagesInUse) {
    SCOPED_TRACE(n);
    const char* text = KVLogMessageText(n);
    ASSERT_NE(text, nullptr);
    EXPECT_NE(text, generic);
    EXPECT_GT(std::strlen(text), 0u);
    // The insertion reports false when the text is already in the set, so two numbers sharing a
    // text fail at the later one, and the trace names that number.
    EXPECT_TRUE(texts.insert(text).second) << "text shared with another number: " << text;
  }
}

TEST(MessageTable, KnownMeaningsAndUnknownNumbers) {
  EXPECT_STREQ(KVLogMessageText(55), "memory exhausted");
  EXPECT_STREQ(KVLogMessageText(43), "a line or block could not be read");
  EXPECT_STREQ(KVLogMessageText(84), "trying cryptographic provider");
  // 0 and 105 lie just outside the range of the list above, 1 to 104, while 13 and 88 are gaps
  // inside it, so both the bounds and the holes are tried.
  for (unsigned unknown : {0u, 13u, 88u, 105u, UINT_MAX}) {
    SCOPED_TRACE(unknown);
    EXPECT_STREQ(KVLogMessageText(unknown), "unlisted message");
  }
}

}  // namespace
