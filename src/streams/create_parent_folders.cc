#include "streams/create_parent_folders.h"

#include <cstring>
#include <new>

#include "base/win.h"
#include "base/log_messages.h"

namespace kv {
namespace {

// Windows paths take backslashes and slashes, a backslash first; elsewhere a backslash is an
// ordinary character of a name and only the native separator divides folders.
const char* FindSeparator(const char* text, bool last) {
  if (kPathSeparator == '\\') {
    const char* p = last ? std::strrchr(text, '\\') : std::strchr(text, '\\');
    if (p != nullptr) return p;
  }
  return last ? std::strrchr(text, '/') : std::strchr(text, '/');
}

bool Exists(const char* path) { return _access_s(path, 0) == 0; }

// Creates the folders of a file path one level at a time, from its start; the text after the last
// separator is the file name and is never created.
uint32_t CreateLevels(char* path) {
  for (char* rest = path;;) {
    char* sep = const_cast<char*>(FindSeparator(rest, false));
    if (sep == nullptr) return 0;
    const char separator = *sep;
    *sep = '\0';
    // An empty prefix is the root, in front of the first separator of an absolute path.
    if (*path != '\0' && !Exists(path) && !CreateDirectoryA(path, nullptr)) {
      const uint32_t code = GetLastError();
      KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, kMsgFolderNotCreated, path);
      return code;
    }
    *sep = separator;
    rest = sep + 1;
  }
}

}  // namespace

uint32_t CreateParentFolders(const char* path) {
  const char* sep = FindSeparator(path, true);
  if (sep == nullptr) return 0;
  const size_t length = static_cast<size_t>(sep - path);
  // The folder part of "/name" is the root, which exists.
  if (length == 0) return 0;
  // Room for the whole path: the level-by-level fallback walks it to its last separator.
  const size_t size = std::strlen(path) + 1;
  char* folder = new (std::nothrow) char[size];
  if (folder == nullptr) {
    KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, kMsgNoMemory);
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  std::memcpy(folder, path, length);
  folder[length] = '\0';
  uint32_t code = 0;
  if (!Exists(folder)) {
    const int made = SHCreateDirectoryExA(nullptr, folder, nullptr);
    if (made != ERROR_SUCCESS && made != ERROR_ALREADY_EXISTS && made != ERROR_FILE_EXISTS) {
      KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, kMsgFolderNotCreated, folder);
      std::memcpy(folder, path, size);
      code = CreateLevels(folder);
    }
  }
  delete[] folder;
  return code;
}

}  // namespace kv
