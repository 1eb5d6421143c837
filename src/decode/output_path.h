// The safe form of an archived file's name on disk: whatever the archive stores, the file lands
// below the output folder.
#ifndef KVARCHIV_DECODE_OUTPUT_PATH_H_
#define KVARCHIV_DECODE_OUTPUT_PATH_H_

#include "base/local_string.h"

namespace kv {

// Splits a stored name at every backslash and slash into its folder components and its file name
// (the text after the last separator). A drive-letter prefix and folder components that are
// empty, "." or ".." are dropped, so the name can neither climb out of nor start above the output
// folder. folder receives the remaining folder components, each followed by the native separator
// (empty when there are none), name the file name. 1, or 0 when the file name is empty, "." or
// ".." (holders then empty). Control characters (0x01 to 0x1F and 0x7F) of the components and the
// name become '_': they would reach the terminal of whoever lists the folder.
int SplitStoredName(const char* stored, LocalString& folder, LocalString& name);

// Replaces every control character (0x01 to 0x1F, 0x7F) of text with '_'.
void ReplaceControlCharacters(char* text);

}  // namespace kv

#endif  // KVARCHIV_DECODE_OUTPUT_PATH_H_
