// Path helpers the encoder's temporary folder rests on: availability tests, splitting a path into
// its folder components, creating a folder tree level by level and deleting one.
//
// Paths are wide texts with the native separator. This platform has no drives and no UNC paths: an
// absolute path starts at the root "/", which is not a component, and a leading double separator is
// an ordinary absolute path. None of these functions logs; on failure they return 0 and leave the last
// error as the failing platform call set it (ERROR_FILENAME_EXCED_RANGE when a fixed buffer is too small).
#ifndef KVARCHIV_BASE_FILE_SYSTEM_H_
#define KVARCHIV_BASE_FILE_SYSTEM_H_

#include <cstddef>

#include "base/win.h"

namespace kv {

// Room of a component buffer of GetPathComponent, terminator included.
constexpr size_t kPathComponentChars = 256;
// Room of a prefix buffer of BuildPathPrefix and the longest path CreateDirectoryTree accepts.
constexpr size_t kPathPrefixChars = MAX_PATH;

// 1 for a UNC path; always 0 on this platform, which has none.
int IsUncPath(const wchar_t* path);
// 1 when the narrow path names an existing item that is neither a folder nor offline.
int FileIsAvailable(const char* path);
// 1 when the path names an existing folder that is not offline; a trailing separator is ignored.
int DirectoryIsAvailable(const wchar_t* path);
// Number of folder components: the texts between separators, a leading and a trailing one ignored.
int CountPathComponents(const wchar_t* path);
// Writes component index (from 0) into out (kPathComponentChars); an index at or beyond the count
// gives the empty text. 0 when the component does not fit.
int GetPathComponent(const wchar_t* path, int index, wchar_t* out);
// Writes into out (kPathPrefixChars) the root of an absolute path ("/") followed by components 0 to
// min(n, count - 1), each with one separator after it. 0 when the prefix does not fit.
int BuildPathPrefix(const wchar_t* path, int n, wchar_t* out);
// Creates every missing folder of the path, level by level; 1 when the whole path is a folder.
int CreateDirectoryTree(const wchar_t* path);
// Deletes a folder with all its files and subfolders (read-only files included); 1 when the folder
// itself was removed. Symbolic links are removed, never followed.
int DeleteTree(const wchar_t* folder);

}  // namespace kv

#endif  // KVARCHIV_BASE_FILE_SYSTEM_H_
