// The safe form of an archived file's name on disk: whatever the archive stores, the file lands
// below the output folder, under a name that Windows and Linux both write as it reads.
#ifndef KVARCHIV_DECODE_OUTPUT_PATH_H_
#define KVARCHIV_DECODE_OUTPUT_PATH_H_

#include "base/local_string.h"

namespace kv {

// Splits a stored name at every backslash and slash into its folder components and its file name
// (the text after the last separator). A drive-letter prefix and folder components that are
// empty, "." or ".." are dropped, so the name can neither climb out of nor start above the output
// folder. folder receives the remaining folder components, each followed by the native separator
// (empty when there are none), name the file name. Each component and the name are made safe
// with MakeSafeComponent on every system, so an archive extracts to the same names everywhere;
// a folder component that it empties is dropped. 1, or 0 when the file name is empty, "." or ".."
// or nothing is left of it (holders then empty).
int SplitStoredName(const char* stored, LocalString& folder, LocalString& name);

// Makes one path component safe in place, in this order:
//   1. control characters (0x01 to 0x1F, 0x7F) and < > : " | ? * become '_' (they would reach the
//      terminal of whoever lists the folder, or are refused by Windows; ':' would name a stream);
//   2. trailing dots and spaces are removed (Windows drops them, so "a." would be "a" there, and
//      ".. " would be "..");
//   3. a Windows device name (CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM0 to COM9, LPT0 to LPT9 and
//      COM or LPT with a superscript 1, 2 or 3; any case, before the first dot, trailing spaces
//      ignored: "nul.txt", "Com1 .log") gets a '_' in front: "_nul.txt".
// A component that nothing is left of becomes empty; without memory the holder is null.
void MakeSafeComponent(LocalString& component);

}  // namespace kv

#endif  // KVARCHIV_DECODE_OUTPUT_PATH_H_
