// A one-line progress bar on stderr, drawn only when stderr is a terminal.
#ifndef KVARCHIV_TOOL_PROGRESS_H_
#define KVARCHIV_TOOL_PROGRESS_H_

#include <string>

namespace kvtool {

class ProgressBar {
 public:
  explicit ProgressBar(std::string verb);
  ~ProgressBar();
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  // File number index (from 0) of count, named name, at file_percent; the whole at total_percent.
  void Show(unsigned index, unsigned count, const std::string& name, unsigned file_percent, unsigned total_percent);
  // Clears the line so that what follows starts on a clean one.
  void Finish();

 private:
  std::string verb_;
  bool enabled_;
  bool drawn_ = false;
};

}  // namespace kvtool

#endif  // KVARCHIV_TOOL_PROGRESS_H_
