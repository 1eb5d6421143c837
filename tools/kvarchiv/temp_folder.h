// New private folders for temporary files.
#ifndef KVARCHIV_TOOL_TEMP_FOLDER_H_
#define KVARCHIV_TOOL_TEMP_FOLDER_H_

#include <string>

namespace kvtool {

// The folder temporary files go to: $TMPDIR, else /tmp (on Windows GetTempPath's).
std::string TemporaryBase();

// Makes a new folder named prefix followed by six random characters (prefix holds the path),
// usable by the user only; *made receives its path. False with errno when none can be made.
bool MakeUniqueFolder(const std::string& prefix, std::string* made);

}  // namespace kvtool

#endif  // KVARCHIV_TOOL_TEMP_FOLDER_H_
