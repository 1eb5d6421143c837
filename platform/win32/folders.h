// Folder creation shared by CreateDirectory, SHCreateDirectoryEx and _mkdir.
#ifndef KVPLATFORM_WIN32_FOLDERS_H_
#define KVPLATFORM_WIN32_FOLDERS_H_

#include "kvarchiv/platform/wintypes.h"

namespace kvplatform {

// Creates one folder. ERROR_SUCCESS, ERROR_ALREADY_EXISTS, ERROR_PATH_NOT_FOUND for a missing
// parent, or another Win32 code.
DWORD MakeFolder(const char* path);

}  // namespace kvplatform

#endif  // KVPLATFORM_WIN32_FOLDERS_H_
