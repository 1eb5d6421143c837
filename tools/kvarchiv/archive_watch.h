// The archive engine reads the archive synchronously and offers neither progress nor a cancel.
// This watches the descriptors the engine holds on the archive: their offset is its progress,
// and cutting them (they then read end-of-file) stops it the way a cut archive does, through the
// engine's own failure path, which leaves no output of the file it was on. Windows has no such
// view of a process's own handles: there the watch shows no progress and cannot cut.
#ifndef KVARCHIV_TOOL_ARCHIVE_WATCH_H_
#define KVARCHIV_TOOL_ARCHIVE_WATCH_H_

#include <string>

namespace kvtool {

class ArchiveWatch {
 public:
  explicit ArchiveWatch(const std::string& archive);
  ~ArchiveWatch();
  ArchiveWatch(const ArchiveWatch&) = delete;
  ArchiveWatch& operator=(const ArchiveWatch&) = delete;

  // False when the archive cannot be examined (the engine then reports why).
  bool ok() const { return size_ >= 0 && null_ >= 0; }
  // How far into the archive this process has read, in percent; it never goes back.
  unsigned Percent();
  // From now on every descriptor of this process open on the archive reads end-of-file. Run it
  // again until the engine returns: the engine opens the archive more than once.
  void Cut();

 private:
  // Calls act(fd) for each descriptor of this process open on the archive.
  template <typename Act>
  void ForEachDescriptor(Act act);

  unsigned long long device_ = 0;
  unsigned long long inode_ = 0;
  long long size_ = -1;
  int null_ = -1;
  unsigned percent_ = 0;
};

}  // namespace kvtool

#endif  // KVARCHIV_TOOL_ARCHIVE_WATCH_H_
