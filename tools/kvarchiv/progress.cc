/*
 * Draws one status line on stderr and takes it away again. ProgressBar formats the text in Show or
 * ShowTotal and passes it to Draw, which writes over the line before; Finish and ProgressPause
 * clear it. What is on the terminal is kept in file-wide variables guarded by gTerminal, since
 * bars and prompts may run on different threads. DisableProgress has to come before a bar is
 * constructed, because a bar settles whether it is enabled only then.
 */
#include "progress.h"

#include <cstdio>
#include <mutex>

#include "display_name.h"
#include "terminal.h"

namespace kvtool {
namespace {

constexpr unsigned kBarWidth = 30;
constexpr size_t kNameWidth = 32;

// The bar is drawn by the polling thread and a prompt may come from a library thread: both write
// stderr under this lock.
std::mutex gTerminal;
// These flags and gDrawnLength are read and written only with gTerminal held.
bool gDisabled = false;
bool gPaused = false;
bool gDrawn = false;
// The length of the line drawn last, overwritten with spaces where the terminal takes no escapes.
size_t gDrawnLength = 0;

// Rounds down, so the bar is full only at 100: 50 gives 15 marks of 30, 99 gives 29 (2970 / 100).
std::string Bar(unsigned total_percent) {
  if (total_percent > 100) total_percent = 100;
  std::string bar(kBarWidth, '.');
  unsigned filled = total_percent * kBarWidth / 100;
  for (unsigned i = 0; i < filled; ++i) bar[i] = '#';
  return bar;
}

// The caller must hold gTerminal, which is not recursive, so locking it again here would deadlock.
// Does nothing when no line is drawn, so clearing twice is harmless.
void ClearLocked() {
  if (!gDrawn) return;
  if (ErasesLineOnEscape()) {
    std::fprintf(stderr, "\r\033[K");
  } else {
    std::fprintf(stderr, "\r%s\r", std::string(gDrawnLength, ' ').c_str());
  }
  std::fflush(stderr);
  gDrawn = false;
  gDrawnLength = 0;
}

}  // namespace

void DisableProgress() {
  std::lock_guard<std::mutex> lock(gTerminal);
  gDisabled = true;
}

ProgressBar::ProgressBar(std::string verb) : verb_(std::move(verb)), enabled_(IsTerminal(StdStream::kError)) {
  std::lock_guard<std::mutex> lock(gTerminal);
  if (gDisabled) enabled_ = false;
}

ProgressBar::~ProgressBar() { Finish(); }

void ProgressBar::Show(unsigned index, unsigned count, const std::string& name, unsigned file_percent,
                       unsigned total_percent) {
  if (!enabled_) return;
  if (total_percent > 100) total_percent = 100;
  if (file_percent > 100) file_percent = 100;
  // Long names keep their end, which is the part that tells files apart.
  std::string shown = DisplayName(name);
  // A name of 40 bytes becomes "..." and its last 29, again 32 in all.
  if (shown.size() > kNameWidth) shown = "..." + shown.substr(shown.size() - kNameWidth + 3);
  char line[256];
  // The file number is index + 1 but never above count: index 3 of 3 shows as 3/3. A line longer
  // than the buffer is cut by snprintf.
  std::snprintf(line, sizeof line, "%s [%s] %3u%%  file %u/%u %3u%% %s", verb_.c_str(), Bar(total_percent).c_str(),
                total_percent, index + 1 > count ? count : index + 1, count, file_percent, shown.c_str());
  Draw(line);
}

void ProgressBar::ShowTotal(unsigned total_percent) {
  if (!enabled_) return;
  if (total_percent > 100) total_percent = 100;
  char line[128];
  std::snprintf(line, sizeof line, "%s [%s] %3u%%", verb_.c_str(), Bar(total_percent).c_str(), total_percent);
  Draw(line);
}

void ProgressBar::Draw(const std::string& text) {
  std::lock_guard<std::mutex> lock(gTerminal);
  // An update during a pause is dropped, not queued; the next one after it draws the line afresh.
  if (gPaused) return;
  if (ErasesLineOnEscape()) {
    std::fprintf(stderr, "\r\033[K%s", text.c_str());
  } else {
    // Blanks what a longer line left behind: after 80 characters, a text of 70 is followed by 10
    // spaces.
    const size_t rest = gDrawnLength > text.size() ? gDrawnLength - text.size() : 0;
    std::fprintf(stderr, "\r%s%s", text.c_str(), std::string(rest, ' ').c_str());
  }
  std::fflush(stderr);
  gDrawn = true;
  gDrawnLength = text.size();
}

void ProgressBar::Finish() {
  if (!enabled_) return;
  std::lock_guard<std::mutex> lock(gTerminal);
  ClearLocked();
}

// Clears and pauses under one lock, so no draw can slip in between. The pause is a flag, not a
// count, so only one may be held at a time.
ProgressPause::ProgressPause() {
  std::lock_guard<std::mutex> lock(gTerminal);
  ClearLocked();
  gPaused = true;
}

ProgressPause::~ProgressPause() {
  std::lock_guard<std::mutex> lock(gTerminal);
  gPaused = false;
}

}  // namespace kvtool
