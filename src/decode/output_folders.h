// The folders of an extracted file: the output folder (which the user chose, and which may be a
// link) and below it the stored name's folders, created and entered one at a time, none of which
// may be a symbolic link or anything but a folder.
#ifndef KVARCHIV_DECODE_OUTPUT_FOLDERS_H_
#define KVARCHIV_DECODE_OUTPUT_FOLDERS_H_

#include <cstdint>

#include "base/a_string_list.h"
#include "base/local_string.h"

namespace kv {

// Makes dir the folder a file goes to: base (created level by level when missing; an empty base is
// the current folder), then each component of folders (each followed by the native separator, as
// SplitStoredName gives them), created when missing. A component that is a symbolic link (even to
// a folder) or not a folder is refused. Each folder made here goes to the front of created when one
// is given. dir ends with the native separator unless it is empty. 0, or: 0xC0ED00A4 for a link or
// a non-folder below base, the platform's code of a folder that cannot be created or a path that
// does not fit (message 32 with the folder), 0xC0ED0060 when memory runs out.
uint32_t EnterOutputFolders(const char* base, const char* folders, LocalString& dir, AStringList* created);

}  // namespace kv

#endif  // KVARCHIV_DECODE_OUTPUT_FOLDERS_H_
