#include "format/line_reader.h"

#include "base/win.h"
#include "kvarchiv/kvarchiv_codes.h"
#include "base/log_messages.h"

namespace kv {
namespace {

// Log messages: a line or block could not be read; memory exhausted.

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
