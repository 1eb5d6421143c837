#include "format/line_reader.h"

#include <cstring>

#include "base/win.h"
#include "kvarchiv/kvarchiv_codes.h"
#include "base/log_messages.h"

namespace kv {
namespace {

// The header being read on this thread, inside a HeaderReadScope: the bytes it may still take.
struct HeaderBudget {
  bool active = false;
  uint64_t left = 0;
};
thread_local HeaderBudget tHeader;

int ReadFailed() {
  KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, kMsgReadFailed);
  SetLastError(KVARCHIVE_E_FILE_IO);
  return 0;
}

}  // namespace

int ReadLine(char* buffer, int size, FILE* file) {
  if (file == nullptr || std::fgets(buffer, size, file) == nullptr) return ReadFailed();
  return 1;
}

HeaderReadScope::HeaderReadScope() : outer_(!tHeader.active) {
  if (!outer_) return;
  tHeader.active = true;
  tHeader.left = kMaxHeaderBytes;
}

HeaderReadScope::~HeaderReadScope() {
  if (outer_) tHeader.active = false;
}

int ReadHeaderBlockLine(char* buffer, int size, FILE* file) {
  if (!ReadLine(buffer, size, file)) return 0;
  if (!tHeader.active) return 1;
  // A line with a zero byte inside, or without its line feed, counts as a whole read: its length
  // as text would undercount what the read consumed.
  size_t n = std::strlen(buffer);
  if (n == 0 || buffer[n - 1] != '\n') n = static_cast<size_t>(size > 1 ? size - 1 : 1);
  if (n > tHeader.left) {
    tHeader.left = 0;
    KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, kMsgHeaderTooLarge);
    SetLastError(KVARCHIVE_E_HEADER_TOO_LARGE);
    return 0;
  }
  tHeader.left -= n;
  return 1;
}

int ReadNonEmptyLine(LocalString& out, FILE* file) {
  char line[kNonEmptyLineBuffer];
  for (;;) {
    if (file == nullptr || std::fgets(line, sizeof line, file) == nullptr) {
      out.Allocate(0);
      return ReadFailed();
    }
    out.Assign(line);
    // A line lost to exhausted memory would otherwise read as a blank one and be skipped.
    if (out.Get() == nullptr) {
      KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, kMsgNoMemory);
      SetLastError(KVARCHIVE_E_NO_MEMORY);
      return 0;
    }
    out.Trim();
    if (!out.IsEmpty()) return 1;
  }
}

}  // namespace kv
