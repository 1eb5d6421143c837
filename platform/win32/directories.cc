// CreateDirectoryA/W, RemoveDirectoryA/W and SHCreateDirectoryExA/W.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "kvarchiv/platform/winbase.h"
#include "kvarchiv/platform/winfile.h"
#include "win32/errors.h"
#include "win32/folders.h"
#include "win32/full_path.h"
#include "win32/temp_files.h"
#include "win32/wide_path.h"

namespace kvplatform {
namespace {

// True when the folder that would hold path is the user's temporary folder.
bool ParentIsTemporaryFolder(const char* path) {
  const std::string parent = ParentOf(path);
  std::string temporary;
  struct stat parent_status, temporary_status;
  return TemporaryFolder(&temporary) && ::stat(parent.c_str(), &parent_status) == 0 &&
         ::stat(temporary.c_str(), &temporary_status) == 0 && parent_status.st_dev == temporary_status.st_dev &&
         parent_status.st_ino == temporary_status.st_ino;
}

}  // namespace

DWORD MakeFolder(const char* path) {
  // On Windows the user's temporary folder is private and what is made in it inherits that; /tmp is
  // shared, so folders made directly in it are made private here.
  const mode_t mode = ParentIsTemporaryFolder(path) ? 0700 : 0777;
  if (::mkdir(path, mode) == 0) return ERROR_SUCCESS;
  if (errno == ENOENT) return ERROR_PATH_NOT_FOUND;  // the parent is missing
  return Win32ErrorFromErrno(errno);
}

namespace {

BOOL CreateFolder(const char* path) {
  const DWORD code = MakeFolder(path);
  return code == ERROR_SUCCESS ? TRUE : Fail(code);
}

BOOL RemoveFolder(const char* path) {
  struct stat link_status, status;
  if (::lstat(path, &link_status) != 0) return FailForPath(errno, path);
  if (::stat(path, &status) != 0 || !S_ISDIR(status.st_mode)) return Fail(ERROR_DIRECTORY);
  // A symbolic link to a folder is removed itself, as RemoveDirectory removes a folder link.
  const int removed = S_ISLNK(link_status.st_mode) ? ::unlink(path) : ::rmdir(path);
  if (removed != 0) return Fail(errno == EEXIST ? ERROR_DIR_NOT_EMPTY : Win32ErrorFromErrno(errno));
  return TRUE;
}

int CreateFolderTree(const char* path) {
  auto finish = [](DWORD code) {
    SetLastError(code);
    return static_cast<int>(code);
  };
  if (path[0] != '/') return finish(ERROR_BAD_PATHNAME);  // Windows wants a full path here
  if (std::strlen(path) >= MAX_PATH) return finish(ERROR_FILENAME_EXCED_RANGE);
  struct stat status;
  if (::stat(path, &status) == 0) return finish(ERROR_ALREADY_EXISTS);

  const std::string full(path);
  size_t end = 0;
  while (end != std::string::npos) {
    end = full.find('/', end + 1);
    const std::string level = full.substr(0, end);
    if (level.empty() || level.back() == '/') continue;  // repeated separators
    const DWORD code = MakeFolder(level.c_str());
    if (code == ERROR_ALREADY_EXISTS) {
      if (::stat(level.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return finish(ERROR_PATH_NOT_FOUND);
    } else if (code != ERROR_SUCCESS) {
      return finish(code);
    }
  }
  return finish(ERROR_SUCCESS);
}

}  // namespace
}  // namespace kvplatform

extern "C" {

BOOL WINAPI CreateDirectoryA(LPCSTR name, LPSECURITY_ATTRIBUTES /*security*/) {
  return kvplatform::CallWithPath(name, FALSE, kvplatform::CreateFolder);
}

BOOL WINAPI CreateDirectoryW(LPCWSTR name, LPSECURITY_ATTRIBUTES /*security*/) {
  return kvplatform::CallWithPath(name, FALSE, kvplatform::CreateFolder);
}

BOOL WINAPI RemoveDirectoryA(LPCSTR name) { return kvplatform::CallWithPath(name, FALSE, kvplatform::RemoveFolder); }

BOOL WINAPI RemoveDirectoryW(LPCWSTR name) { return kvplatform::CallWithPath(name, FALSE, kvplatform::RemoveFolder); }

// The result is the code; a failure before the work starts (a null or unconvertible path, no
// memory) is the last error that it left.
int WINAPI SHCreateDirectoryExA(HWND /*window*/, LPCSTR path, const SECURITY_ATTRIBUTES* /*security*/) {
  const int code = kvplatform::CallWithPath(path, -1, kvplatform::CreateFolderTree);
  return code == -1 ? static_cast<int>(GetLastError()) : code;
}

int WINAPI SHCreateDirectoryExW(HWND /*window*/, LPCWSTR path, const SECURITY_ATTRIBUTES* /*security*/) {
  const int code = kvplatform::CallWithPath(path, -1, kvplatform::CreateFolderTree);
  return code == -1 ? static_cast<int>(GetLastError()) : code;
}

}  // extern "C"
