// The user's temporary folder, shared by GetTempPathW and the folder-creation rule for it.
#ifndef KVPLATFORM_WIN32_TEMP_FILES_H_
#define KVPLATFORM_WIN32_TEMP_FILES_H_

#include <string>

namespace kvplatform {

// $TMPDIR, else /tmp, as a full path with a trailing '/'. false with errno when it cannot be formed.
bool TemporaryFolder(std::string* folder);

}  // namespace kvplatform

#endif  // KVPLATFORM_WIN32_TEMP_FILES_H_
