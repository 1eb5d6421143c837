// Opening files with Windows rules, shared by CreateFile and fopen_s: the five dispositions, and the
// read-only attribute and folders checked on the opened descriptor, so no race can slip past them.
#ifndef KVPLATFORM_WIN32_OPEN_FILE_H_
#define KVPLATFORM_WIN32_OPEN_FILE_H_

#include <sys/types.h>

#include "kvarchiv/platform/wintypes.h"

namespace kvplatform {

struct OpenRequest {
  bool read = false;
  bool write = false;
  bool append = false;
  DWORD disposition = 0;  // CREATE_NEW ... TRUNCATE_EXISTING
  bool allow_folder = false;
  mode_t create_mode = 0666;    // before the umask
  bool make_read_only = false;  // a created or replaced file becomes read-only
  int extra_flags = 0;          // O_SYNC and the like
};

struct OpenResult {
  int fd = -1;
  bool existed = false;
  DWORD error = 0;  // the Win32 code when fd is -1
};

OpenResult OpenPath(const char* path, const OpenRequest& request);

}  // namespace kvplatform

#endif  // KVPLATFORM_WIN32_OPEN_FILE_H_
