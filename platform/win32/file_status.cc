// POSIX status of files as Windows attributes.
#include "win32/file_status.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "kvarchiv/platform/winfile.h"

namespace kvplatform {
namespace {

// Gets file status with statx, which can report a birth time, and translates between POSIX modes
// and Windows attributes. StatPath and StatDescriptor both go through Fill to produce a
// FileStatus, which AttributesOf then turns into attribute bits. In the other direction,
// SetReadOnly changes a file's mode on disk with the bits worked out by ReadOnlyMode.
constexpr unsigned kStatxMask = STATX_BASIC_STATS | STATX_BTIME;

timespec TimeOf(const statx_timestamp& stamp) {
  return timespec{static_cast<time_t>(stamp.tv_sec), static_cast<long>(stamp.tv_nsec)};
}

void Fill(const struct statx& info, FileStatus* status) {
  status->mode = info.stx_mode;
  status->size = info.stx_size;
  status->access = TimeOf(info.stx_atime);
  status->write = TimeOf(info.stx_mtime);
  // The returned mask says whether the file system supplied a birth time; without that bit
  // stx_btime holds nothing usable.
  status->creation = TimeOf((info.stx_mask & STATX_BTIME) != 0 ? info.stx_btime : info.stx_ctime);
}

}  // namespace

bool StatPath(const char* path, FileStatus* status) {
  struct statx link {};
  // The first look does not follow links, to learn whether the name itself is one; only then is a
  // second call made for the target.
  if (statx(AT_FDCWD, path, AT_SYMLINK_NOFOLLOW, kStatxMask, &link) != 0) return false;
  *status = FileStatus{};
  if (!S_ISLNK(link.stx_mode)) {
    Fill(link, status);
    return true;
  }
  struct statx target {};
  if (statx(AT_FDCWD, path, 0, kStatxMask, &target) == 0) {
    Fill(target, status);
  } else {
    // ENOENT here means the link dangles, so the link describes itself. Other errors, such as a
    // loop of links, fail the call.
    if (errno != ENOENT) return false;
    Fill(link, status);
  }
  status->symbolic_link = true;
  return true;
}

bool StatDescriptor(int fd, FileStatus* status) {
  struct statx info {};
  if (statx(fd, "", AT_EMPTY_PATH, kStatxMask, &info) != 0) return false;
  *status = FileStatus{};
  Fill(info, status);
  return true;
}

bool IsReadOnly(mode_t mode) { return S_ISREG(mode) && (mode & S_IWUSR) == 0; }

DWORD AttributesOf(const FileStatus& status) {
  DWORD attributes = S_ISDIR(status.mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
  if (IsReadOnly(status.mode)) attributes |= FILE_ATTRIBUTE_READONLY;
  if (status.symbolic_link) attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
  return attributes;
}

// Setting and then clearing does not restore group or other write bits: 0664 becomes 0444, then
// 0644.
mode_t ReadOnlyMode(mode_t mode, bool read_only) {
  // Read-only on Windows stops every writer, so every write bit goes; clearing it restores the owner's.
  return read_only ? (mode & ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH)) : (mode | S_IWUSR);
}

bool SetReadOnly(const char* path, bool read_only) {
  struct stat info;
  // This follows links, as chmod does, so the target's mode is the one tested and changed.
  if (::stat(path, &info) != 0) return false;
  if (!S_ISREG(info.st_mode)) return true;
  const mode_t permissions = info.st_mode & 07777;
  const mode_t wanted = ReadOnlyMode(permissions, read_only);
  return wanted == permissions || ::chmod(path, wanted) == 0;
}

}  // namespace kvplatform
