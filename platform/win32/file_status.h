// What the file functions need to know about a name: the POSIX status seen through Windows eyes
// (attributes, read-only) and the open helper that enforces read-only itself.
#ifndef KVPLATFORM_WIN32_FILE_STATUS_H_
#define KVPLATFORM_WIN32_FILE_STATUS_H_

#include <sys/types.h>
#include <time.h>

#include <cstdint>

#include "kvarchiv/platform/wintypes.h"

namespace kvplatform {

struct FileStatus {
  mode_t mode = 0;
  uint64_t size = 0;
  timespec access{};
  timespec write{};
  timespec creation{};         // birth time where the file system keeps one, else the status-change time
  bool symbolic_link = false;  // the name itself is a symbolic link
};

// The status of the item a name leads to; a dangling symbolic link describes the link itself.
// false with errno on failure.
bool StatPath(const char* path, FileStatus* status);
// The status of an open descriptor.
bool StatDescriptor(int fd, FileStatus* status);

// Read-only is the owner's write bit of a regular file; folders and other items are never read-only.
bool IsReadOnly(mode_t mode);

// Windows attributes: DIRECTORY or ARCHIVE, READONLY, REPARSE_POINT for a symbolic link.
DWORD AttributesOf(const FileStatus& status);

// Sets or clears read-only on a path (no change for folders). false with errno on failure.
bool SetReadOnly(const char* path, bool read_only);

// The mode bits for a read-only or writable version of a regular file's mode.
mode_t ReadOnlyMode(mode_t mode, bool read_only);

}  // namespace kvplatform

#endif  // KVPLATFORM_WIN32_FILE_STATUS_H_
