#include "archive_watch.h"

#include "report.h"

namespace kvtool {

// The engine's handles on the archive cannot be found from outside it here, so the watch is
// never ok(): no progress, and a Ctrl-C waits for the engine to finish.
ArchiveWatch::ArchiveWatch(const std::string&) {}

ArchiveWatch::~ArchiveWatch() = default;

unsigned ArchiveWatch::Percent() { return percent_; }

void ArchiveWatch::Cut() {
  if (null_ == -2) return;
  null_ = -2;  // said once
  PrintError("extract",
             "on Windows the archive engine cannot be stopped: waiting for it to finish "
             "(--stream stops at once)");
}

}  // namespace kvtool
