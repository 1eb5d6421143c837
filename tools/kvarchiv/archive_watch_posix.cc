/*
 * Recognises the archive by device and inode number, so a descriptor opened through another path
 * to the same file matches too. ForEachDescriptor() walks /proc/self/fd anew on each call, and
 * Percent() and Cut() act on what it finds. Both leave the descriptors alone when the constructor
 * could not set size_ and null_.
 */
#include "archive_watch.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace kvtool {

ArchiveWatch::ArchiveWatch(const std::string& archive) {
  struct stat info;
  if (stat(archive.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return;
  device_ = info.st_dev;
  inode_ = info.st_ino;
  size_ = info.st_size;
  null_ = open("/dev/null", O_RDONLY | O_CLOEXEC);
}

ArchiveWatch::~ArchiveWatch() {
  if (null_ >= 0) close(null_);
}

template <typename Act>
void ArchiveWatch::ForEachDescriptor(Act act) {
  DIR* folder = opendir("/proc/self/fd");
  if (folder == nullptr) return;
  const int own = dirfd(folder);
  while (dirent* entry = readdir(folder)) {
    char* end = nullptr;
    long fd = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || fd == own || fd == null_) continue;
    struct stat info;
    if (fstat(static_cast<int>(fd), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    if (info.st_dev == device_ && info.st_ino == inode_) act(static_cast<int>(fd));
  }
  closedir(folder);
}

unsigned ArchiveWatch::Percent() {
  if (!ok()) return percent_;
  ForEachDescriptor([this](int fd) {
    // Seeking by 0 reads the offset without moving it for the engine.
    off_t at = lseek(fd, 0, SEEK_CUR);
    if (at <= 0) return;
    // At byte 250 of 1000 this gives 25; the cap below covers a file that grew after size_ was
    // taken.
    unsigned percent = size_ == 0 ? 100u : static_cast<unsigned>(at * 100 / size_);
    if (percent > 100) percent = 100;
    if (percent > percent_) percent_ = percent;
  });
  return percent_;
}

void ArchiveWatch::Cut() {
  if (!ok()) return;
  // The engine opens nothing else while it holds the archive, so a descriptor found here is not
  // given to another file before it is replaced.
  ForEachDescriptor([this](int fd) { dup2(null_, fd); });
}

}  // namespace kvtool
