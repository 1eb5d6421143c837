// A one-line progress bar on stderr, drawn only when stderr is a terminal and progress was not
// turned off. A passphrase prompt pauses it, so that the prompt stands alone on its line.
#ifndef KVARCHIV_TOOL_PROGRESS_H_
#define KVARCHIV_TOOL_PROGRESS_H_

#include <string>

namespace kvtool {

// --no-progress: no bar is drawn from now on.
void DisableProgress();

class ProgressBar {
 public:
  explicit ProgressBar(std::string verb);
  ~ProgressBar();
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  // File number index (from 0) of count, named name, at file_percent; the whole at total_percent.
  void Show(unsigned index, unsigned count, const std::string& name, unsigned file_percent, unsigned total_percent);
  // The whole only, for work that cannot tell which file it is on.
  void ShowTotal(unsigned total_percent);
  // Clears the line so that what follows starts on a clean one.
  void Finish();

 private:
  void Draw(const std::string& text);

  std::string verb_;
  bool enabled_;
};

// Held while a prompt is on the terminal: the bar's line is cleared and no bar is drawn until
// the scope ends.
class ProgressPause {
 public:
  ProgressPause();
  ~ProgressPause();
  ProgressPause(const ProgressPause&) = delete;
  ProgressPause& operator=(const ProgressPause&) = delete;
};

}  // namespace kvtool

#endif  // KVARCHIV_TOOL_PROGRESS_H_
