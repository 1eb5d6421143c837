// File times and their calendar fields (UTC, proleptic Gregorian calendar).
#include "win32/file_time.h"

#include <cstdint>

#include "kvarchiv/platform/winbase.h"
#include "kvarchiv/platform/winfile.h"
#include "win32/errors.h"

namespace kvplatform {
namespace {

// Converts between POSIX times, FILETIME values (100 ns ticks since 1601-01-01 UTC) and calendar
// fields. The exported functions split ticks into days and time of day, or join them again, and
// leave the date to CivilFromDays and DaysFromCivil. Those two are inverses that count days from
// 1970, so kDaysFrom1601To1970 is subtracted on the way to a date and added on the way back.
constexpr int64_t kTicksPerSecond = 10000000;
constexpr int64_t kTicksPerMillisecond = 10000;
constexpr int64_t kSecondsPerDay = 86400;
// Days from 1601-01-01 to 1970-01-01.
constexpr int64_t kDaysFrom1601To1970 = 134774;

// Days since 1970-01-01 of a civil date (H. Hinnant's algorithm).
int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day) {
  // Years are counted from March, which puts the leap day last; January and February belong to the
  // year before. For 1970-01-01 that gives year 1969, era 4, year of era 369 and day of year 306,
  // so day of era 135080, and 584388 + 135080 - 719468 = 0.
  year -= month <= 2;
  // The adjustment makes the division round down for negative years, keeping year_of_era within 0
  // to 399.
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const unsigned year_of_era = static_cast<unsigned>(year - era * 400);
  const unsigned day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + static_cast<int64_t>(day_of_era) - 719468;
}

void CivilFromDays(int64_t days, int64_t* year, unsigned* month, unsigned* day) {
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const unsigned day_of_era = static_cast<unsigned>(days - era * 146097);
  // The corrections take out leap days so that dividing by 365 is exact. On the last day of an
  // era, 146096 - 100 + 4 - 1 = 145999 gives year 399; without the final term it would give 400.
  const unsigned year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const unsigned day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  // Month 0 is March, so 10 and 11 are January and February, which is why the year goes up by one
  // for them below. Day 306 gives (1530 + 2) / 153 = 10, January.
  const unsigned shifted_month = (5 * day_of_year + 2) / 153;
  *day = day_of_year - (153 * shifted_month + 2) / 5 + 1;
  *month = shifted_month < 10 ? shifted_month + 3 : shifted_month - 9;
  *year = static_cast<int64_t>(year_of_era) + era * 400 + (*month <= 2);
}

bool IsLeapYear(unsigned year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

unsigned DaysInMonth(unsigned year, unsigned month) {
  static const unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month must be 1 to 12, as it indexes the table.
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

}  // namespace

FILETIME FileTimeFromTimespec(const timespec& time) {
  // Nanoseconds are cut down to whole ticks: 123456789 ns becomes 1234567.
  const int64_t ticks = static_cast<int64_t>(time.tv_sec) * kTicksPerSecond + time.tv_nsec / 100 + kUnixEpochAsFileTime;
  // A time before 1601 has no FILETIME and becomes 0.
  const uint64_t value = ticks < 0 ? 0 : static_cast<uint64_t>(ticks);
  return FILETIME{static_cast<DWORD>(value), static_cast<DWORD>(value >> 32)};
}

}  // namespace kvplatform

extern "C" {

BOOL WINAPI FileTimeToSystemTime(const FILETIME* file_time, LPSYSTEMTIME system_time) {
  if (file_time == nullptr || system_time == nullptr) return kvplatform::Fail(ERROR_INVALID_PARAMETER);
  const uint64_t value = (static_cast<uint64_t>(file_time->dwHighDateTime) << 32) | file_time->dwLowDateTime;
  // Values with the top bit set are refused, so the signed arithmetic below never sees a negative
  // count.
  if (value > static_cast<uint64_t>(INT64_MAX)) return kvplatform::Fail(ERROR_INVALID_PARAMETER);
  const int64_t ticks = static_cast<int64_t>(value);
  const int64_t seconds = ticks / kvplatform::kTicksPerSecond;
  const int64_t days = seconds / kvplatform::kSecondsPerDay;
  const int64_t second_of_day = seconds % kvplatform::kSecondsPerDay;
  int64_t year;
  unsigned month, day;
  kvplatform::CivilFromDays(days - kvplatform::kDaysFrom1601To1970, &year, &month, &day);
  system_time->wYear = static_cast<WORD>(year);
  system_time->wMonth = static_cast<WORD>(month);
  system_time->wDay = static_cast<WORD>(day);
  system_time->wDayOfWeek = static_cast<WORD>((days + 1) % 7);  // 1601-01-01 was a Monday
  system_time->wHour = static_cast<WORD>(second_of_day / 3600);
  system_time->wMinute = static_cast<WORD>(second_of_day / 60 % 60);
  system_time->wSecond = static_cast<WORD>(second_of_day % 60);
  // Anything finer than a millisecond is dropped, so converting back may give a slightly earlier
  // time.
  system_time->wMilliseconds = static_cast<WORD>(ticks / kvplatform::kTicksPerMillisecond % 1000);
  return TRUE;
}

BOOL WINAPI SystemTimeToFileTime(const SYSTEMTIME* system_time, LPFILETIME file_time) {
  if (system_time == nullptr || file_time == nullptr) return kvplatform::Fail(ERROR_INVALID_PARAMETER);
  const SYSTEMTIME& t = *system_time;
  // The month is tested before the day because DaysInMonth relies on it. The upper year keeps the
  // tick count within a signed 64-bit value. wDayOfWeek is not looked at.
  if (t.wYear < 1601 || t.wYear > 30827 || t.wMonth < 1 || t.wMonth > 12 || t.wDay < 1 ||
      t.wDay > kvplatform::DaysInMonth(t.wYear, t.wMonth) || t.wHour > 23 || t.wMinute > 59 || t.wSecond > 59 ||
      t.wMilliseconds > 999) {
    return kvplatform::Fail(ERROR_INVALID_PARAMETER);
  }
  const int64_t days = kvplatform::DaysFromCivil(t.wYear, t.wMonth, t.wDay) + kvplatform::kDaysFrom1601To1970;
  const int64_t seconds = days * kvplatform::kSecondsPerDay + t.wHour * 3600 + t.wMinute * 60 + t.wSecond;
  // One millisecond into 1601-01-02 is 86400 seconds and 1 ms: 864000000000 + 10000 ticks.
  const uint64_t ticks =
      static_cast<uint64_t>(seconds * kvplatform::kTicksPerSecond + t.wMilliseconds * kvplatform::kTicksPerMillisecond);
  file_time->dwLowDateTime = static_cast<DWORD>(ticks);
  file_time->dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return TRUE;
}

}  // extern "C"
