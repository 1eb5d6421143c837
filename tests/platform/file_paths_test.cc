// Full paths, the current folder, and file times as calendar fields.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "kvarchiv/platform.h"

namespace {

// Checks that paths are resolved as text and that file times convert to calendar fields and back,
// mostly through tables of cases. Expected results for relative names are built from the current
// folder, which is first compared with what getcwd gives. The time tests count 100 ns ticks since
// 1601 and pass them through two small helpers that split and join the halves of a FILETIME.
std::string CurrentFolder() {
  char buffer[MAX_PATH];
  const DWORD length = GetCurrentDirectoryA(MAX_PATH, buffer);
  EXPECT_GT(length, 0u);
  return std::string(buffer, length);
}

TEST(PathsTest, GetFullPathNameResolvesTextually) {
  const std::string current = CurrentFolder();
  char real[MAX_PATH];
  ASSERT_NE(getcwd(real, sizeof(real)), nullptr);
  EXPECT_EQ(current, real);
  // In the root folder the base is empty, so that "/relative/x.txt" does not start with two
  // slashes.
  const std::string base = current == "/" ? "" : current;
  struct Case {
    std::string name;
    std::string full;
    // An empty string leaves the file part unchecked, as in the row for "..".
    const char* file_part;  // null: none
  } cases[] = {
      {"/a/b/../c", "/a/c", "c"},
      {"/a/./b//c/", "/a/b/c/", nullptr},
      {"/../..", "/", nullptr},
      {"/a/b/.", "/a/b", "b"},
      {"/", "/", nullptr},
      {"relative/x.txt", base + "/relative/x.txt", "x.txt"},
      {"..", current == "/" ? "/" : current.substr(0, current.rfind('/') == 0 ? 1 : current.rfind('/')), ""},
  };
  for (const Case& c : cases) {
    char buffer[MAX_PATH];
    // Starts as a non-null pointer, so a null afterwards must have been stored by the call.
    char* file_part = reinterpret_cast<char*>(1);
    const DWORD length = GetFullPathNameA(c.name.c_str(), MAX_PATH, buffer, &file_part);
    ASSERT_EQ(length, c.full.size()) << c.name;
    EXPECT_EQ(std::string(buffer), c.full) << c.name;
    if (c.file_part == nullptr) {
      EXPECT_EQ(file_part, nullptr) << c.name;
    } else if (*c.file_part != '\0') {
      ASSERT_NE(file_part, nullptr) << c.name;
      EXPECT_STREQ(file_part, c.file_part) << c.name;
    }
  }
}

TEST(PathsTest, GetFullPathNameSizeProtocol) {
  char small[4] = "xyz";
  // When the buffer is too small, the result is the size needed with the final null, 8 + 1 = 9,
  // and the buffer stays as it was. On success, as below, it is the length without the null, 8.
  EXPECT_EQ(GetFullPathNameA("/abc/def", 4, small, nullptr), 9u);
  EXPECT_STREQ(small, "xyz");
  char exact[9];
  EXPECT_EQ(GetFullPathNameA("/abc/def", 9, exact, nullptr), 8u);
  EXPECT_STREQ(exact, "/abc/def");
  wchar_t wide[16];
  wchar_t* file_part = nullptr;
  EXPECT_EQ(GetFullPathNameW(L"/x/../\u00E9.txt", 16, wide, &file_part), 6u);
  EXPECT_EQ(std::wstring(wide), L"/\u00E9.txt");
  EXPECT_EQ(file_part, wide + 1);
  SetLastError(0);
  EXPECT_EQ(GetFullPathNameA("", MAX_PATH, exact, nullptr), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_NAME));
  // Asking with size 0 and no buffer gives the size needed, again with the final null.
  EXPECT_EQ(GetCurrentDirectoryA(0, nullptr), CurrentFolder().size() + 1);
}

// The first cast keeps the low 32 bits, and the shift brings down the high ones.
FILETIME FromTicks(uint64_t ticks) { return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)}; }

uint64_t Ticks(const FILETIME& time) { return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime; }

TEST(PathsTest, FileTimesAndCalendarFieldsConvertBothWays) {
  // Days of the week count from Sunday as 0, so 1 January 1601 is a Monday. 29 February 2000 tests
  // a century year that is a leap year.
  struct Case {
    uint64_t unix_seconds_plus_offset;  // seconds since 1601
    WORD year, month, day, day_of_week, hour, minute, second;
  } cases[] = {
      {0, 1601, 1, 1, 1, 0, 0, 0},
      {11644473600ull, 1970, 1, 1, 4, 0, 0, 0},
      {11644473600ull + 951782400ull, 2000, 2, 29, 2, 0, 0, 0},
      {11644473600ull + 946684800ull, 2000, 1, 1, 6, 0, 0, 0},
      {11644473600ull + 1107936426ull, 2005, 2, 9, 3, 8, 7, 6},
      {11644473600ull + 1458045045ull, 2016, 3, 15, 2, 12, 30, 45},
      {11644473600ull + 4107542399ull, 2100, 2, 28, 0, 23, 59, 59},
  };
  for (const Case& c : cases) {
    const uint64_t ticks = c.unix_seconds_plus_offset * 10000000ull + 1234567;  // 123.4567 ms
    const FILETIME time = FromTicks(ticks);
    SYSTEMTIME fields{};
    ASSERT_TRUE(FileTimeToSystemTime(&time, &fields)) << c.year;
    EXPECT_EQ(fields.wYear, c.year);
    EXPECT_EQ(fields.wMonth, c.month);
    EXPECT_EQ(fields.wDay, c.day) << c.year;
    EXPECT_EQ(fields.wDayOfWeek, c.day_of_week) << c.year;
    EXPECT_EQ(fields.wHour, c.hour);
    EXPECT_EQ(fields.wMinute, c.minute);
    EXPECT_EQ(fields.wSecond, c.second);
    EXPECT_EQ(fields.wMilliseconds, 123);
    FILETIME back{};
    ASSERT_TRUE(SystemTimeToFileTime(&fields, &back));
    // 1234567 ticks become 123 ms, which is 1230000 ticks, so 4567 are missing on the way back.
    EXPECT_EQ(Ticks(back), ticks - 4567) << c.year;  // below a millisecond is lost
  }
}

TEST(PathsTest, OutOfRangeTimesAreRefused) {
  // The top bit is set, which would be negative as a signed 64-bit count.
  const FILETIME too_large = FromTicks(0x8000000000000000ull);
  SYSTEMTIME fields{};
  SetLastError(0);
  EXPECT_FALSE(FileTimeToSystemTime(&too_large, &fields));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // Each row has one field out of range, such as a year before 1601, 29 February in a common year,
  // or hour 24. The third value is the day of the week.
  const SYSTEMTIME bad[] = {
      {1600, 12, 0, 31, 0, 0, 0, 0},  {2001, 2, 0, 29, 0, 0, 0, 0}, {2000, 13, 0, 1, 0, 0, 0, 0},
      {2000, 1, 0, 1, 24, 0, 0, 0},   {2000, 1, 0, 1, 0, 60, 0, 0}, {2000, 1, 0, 0, 0, 0, 0, 0},
      {2000, 1, 0, 1, 0, 0, 0, 1000},
  };
  for (const SYSTEMTIME& fields_in : bad) {
    FILETIME time;
    EXPECT_FALSE(SystemTimeToFileTime(&fields_in, &time)) << fields_in.wYear << "-" << fields_in.wMonth;
  }
}

}  // namespace
