// Formats one log call as one line of text.
#ifndef KVLOG64_LOG_LINE_H_
#define KVLOG64_LOG_LINE_H_

#include <cstddef>

#include "kvlog64.h"

namespace kvlog {

// Room for the fixed fields and two argument texts at their limit.
constexpr std::size_t kLineCapacity = 20480;

// At most this many bytes of one argument text, escapes included, go into a line; a longer text
// is cut there and its closing quote is followed by "...".
constexpr std::size_t kMaxTextBytes = 8192;

// Writes the line for record, ending in LF, into out (at least kLineCapacity bytes) and returns
// its length. Time and thread are the current ones.
std::size_t FormatLine(const KVLogRecord& record, char* out);

}  // namespace kvlog

#endif  // KVLOG64_LOG_LINE_H_
