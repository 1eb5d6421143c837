// Full paths as GetFullPathName forms them: textual, without looking at the file system.
#ifndef KVPLATFORM_WIN32_FULL_PATH_H_
#define KVPLATFORM_WIN32_FULL_PATH_H_

#include <string>

namespace kvplatform {

// The current folder; false with errno when it cannot be read.
bool CurrentFolder(std::string* folder);

// name joined to the current folder when relative, with ".", ".." and repeated separators resolved;
// a trailing '/' stays. false with errno when the current folder is needed and cannot be read.
bool FullPath(const std::string& name, std::string* full);

// The folder that holds path, by its text: "." for a bare name, "/" for an item of the root.
std::string ParentOf(const std::string& path);

}  // namespace kvplatform

#endif  // KVPLATFORM_WIN32_FULL_PATH_H_
