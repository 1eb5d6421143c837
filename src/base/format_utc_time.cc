#include "base/format_utc_time.h"

namespace kv {

void FormatUtcTime(FILETIME time, char* block) {
  block[0] = '\0';
  SYSTEMTIME st;
  // The record holds UTC: no conversion to local time.
  if (!FileTimeToSystemTime(&time, &st)) return;
  const unsigned fields[] = {st.wYear % 100u, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond};
  char* p = block;
  for (const unsigned field : fields) {
    *p++ = static_cast<char>('0' + field / 10 % 10);
    *p++ = static_cast<char>('0' + field % 10);
  }
  *p++ = 'Z';
  *p = '\0';
}

}  // namespace kv
