#include "progress.h"

#include <unistd.h>

#include <cstdio>

namespace kvtool {
namespace {

constexpr unsigned kBarWidth = 30;
constexpr size_t kNameWidth = 32;

}  // namespace

ProgressBar::ProgressBar(std::string verb) : verb_(std::move(verb)), enabled_(isatty(STDERR_FILENO) == 1) {}

ProgressBar::~ProgressBar() { Finish(); }

void ProgressBar::Show(unsigned index, unsigned count, const std::string& name, unsigned file_percent,
                       unsigned total_percent) {
  if (!enabled_) return;
  if (total_percent > 100) total_percent = 100;
  if (file_percent > 100) file_percent = 100;
  char bar[kBarWidth + 1];
  unsigned filled = total_percent * kBarWidth / 100;
  for (unsigned i = 0; i < kBarWidth; ++i) bar[i] = i < filled ? '#' : '.';
  bar[kBarWidth] = '\0';
  // Long names keep their end, which is the part that tells files apart.
  std::string shown = name.size() > kNameWidth ? "..." + name.substr(name.size() - kNameWidth + 3) : name;
  std::fprintf(stderr, "\r\033[K%s [%s] %3u%%  file %u/%u %3u%% %s", verb_.c_str(), bar, total_percent,
               index + 1 > count ? count : index + 1, count, file_percent, shown.c_str());
  std::fflush(stderr);
  drawn_ = true;
}

void ProgressBar::Finish() {
  if (!drawn_) return;
  std::fprintf(stderr, "\r\033[K");
  std::fflush(stderr);
  drawn_ = false;
}

}  // namespace kvtool
