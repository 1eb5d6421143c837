// Files of the store's folder: where the folder is, private folders, whole-file reads, and
// writes that other processes never see half done.
#ifndef KVPLATFORM_CERTSTORE_STORE_FILES_H_
#define KVPLATFORM_CERTSTORE_STORE_FILES_H_

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/secure_bytes.h"
#include "kvarchiv/platform/wintypes.h"

namespace kvplatform::certstore {

// The folder as the environment names it: $KVARCHIV_STORE, else $XDG_DATA_HOME/kvarchiv, else
// ~/.local/share/kvarchiv (the home folder from $HOME or the password database). False when
// none can be named. Read at every call, so a process may point it elsewhere at any time.
bool StoreFolderPath(std::string* path);

// Creates the folder, and the folders missing on the way, with mode 0700. 0 when it exists
// (whatever its mode), else a Win32 error.
DWORD MakePrivateFolder(const std::string& path);

// True when path names a folder.
bool IsFolder(const std::string& path);

// Writes the bytes to a new file with `mode` in path's folder under a temporary name (starting
// with ".", which readers skip), then renames it to path: a reader sees the old file or the new
// one, never a part. 0 or a Win32 error; the temporary file is gone either way.
DWORD WriteFileAtomically(const std::string& path, const void* bytes, size_t size, mode_t mode);

// The whole content of a file (at most 16 MiB). 0, ERROR_FILE_NOT_FOUND, or another Win32 error.
// The secure form is for files that may hold a key in the clear.
DWORD ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes);
DWORD ReadWholeFile(const std::string& path, crypto::SecureBytes* bytes);

// 0 when the file is gone (or was never there), else a Win32 error.
DWORD RemoveFile(const std::string& path);

// A name made safe for one path component and for a line of text: ASCII letters, digits, "-",
// "_", " " and "." (not leading) stay, every other byte becomes %XX. Unescape reverses it and
// fails on a malformed escape.
std::string EscapeName(std::string_view text);
bool UnescapeName(std::string_view text, std::string* name);

// Upper-case hexadecimal, two digits a byte.
std::string HexOf(const uint8_t* bytes, size_t size);

}  // namespace kvplatform::certstore

#endif  // KVPLATFORM_CERTSTORE_STORE_FILES_H_
