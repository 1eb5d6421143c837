// FormatUtcTime: a Windows file time as the UTCTime text of the file information record.
#ifndef KVARCHIV_BASE_FORMAT_UTC_TIME_H_
#define KVARCHIV_BASE_FORMAT_UTC_TIME_H_

#include "base/win.h"

namespace kv {

// Size of the caller's block: the 13 characters YYMMDDhhmmssZ and a terminator fit with room.
constexpr unsigned kUtcTimeBlockSize = 24;

// Writes the time as YYMMDDhhmmssZ (UTC, milliseconds dropped, year modulo 100), zero-terminated,
// into a block of kUtcTimeBlockSize bytes. A time the platform cannot convert leaves the empty text.
void FormatUtcTime(FILETIME time, char* block);

}  // namespace kv

#endif  // KVARCHIV_BASE_FORMAT_UTC_TIME_H_
