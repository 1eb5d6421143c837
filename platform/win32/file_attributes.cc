// GetFileAttributes(Ex)A/W and SetFileAttributesA/W.
#include <cerrno>
#include <string>

#include "kvarchiv/platform/winbase.h"
#include "kvarchiv/platform/winfile.h"
#include "win32/errors.h"
#include "win32/file_status.h"
#include "win32/file_time.h"
#include "win32/wide_path.h"

namespace kvplatform {
namespace {

// Reads and changes the attributes of a file by name. The exported A and W functions hand their
// name to CallWithPath together with the value to return on failure, and it runs one of the three
// helpers here on a char path. The helpers get their facts from StatPath and AttributesOf, or
// change the mode through SetReadOnly, and turn errno into the thread's last error with
// FailForPath.
DWORD GetAttributes(const char* path) {
  FileStatus status;
  if (!StatPath(path, &status)) {
    // The FALSE that FailForPath returns is dropped: as a DWORD it would be 0, not the failure
    // value callers test for.
    FailForPath(errno, path);
    return INVALID_FILE_ATTRIBUTES;
  }
  return AttributesOf(status);
}

BOOL GetAttributesEx(const char* path, GET_FILEEX_INFO_LEVELS level, LPVOID info) {
  if (level != GetFileExInfoStandard || info == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  FileStatus status;
  if (!StatPath(path, &status)) return FailForPath(errno, path);
  auto* data = static_cast<WIN32_FILE_ATTRIBUTE_DATA*>(info);
  data->dwFileAttributes = AttributesOf(status);
  data->ftCreationTime = FileTimeFromTimespec(status.creation);
  data->ftLastAccessTime = FileTimeFromTimespec(status.access);
  data->ftLastWriteTime = FileTimeFromTimespec(status.write);
  // A folder reports size 0, whatever size the file system gives for it.
  const uint64_t size = (data->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? 0 : status.size;
  // The size is split into two 32-bit halves: 5 GiB (0x140000000) gives high 1 and low 0x40000000.
  data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
  data->nFileSizeLow = static_cast<DWORD>(size);
  return TRUE;
}

// Only the read-only bit is acted on. Any other attribute is accepted without effect, and a value
// lacking FILE_ATTRIBUTE_READONLY makes a regular file writable again.
BOOL SetAttributes(const char* path, DWORD attributes) {
  if (!SetReadOnly(path, (attributes & FILE_ATTRIBUTE_READONLY) != 0)) return FailForPath(errno, path);
  return TRUE;
}

}  // namespace
}  // namespace kvplatform

extern "C" {

DWORD WINAPI GetFileAttributesA(LPCSTR name) {
  return kvplatform::CallWithPath(name, INVALID_FILE_ATTRIBUTES, kvplatform::GetAttributes);
}

DWORD WINAPI GetFileAttributesW(LPCWSTR name) {
  return kvplatform::CallWithPath(name, INVALID_FILE_ATTRIBUTES, kvplatform::GetAttributes);
}

BOOL WINAPI GetFileAttributesExA(LPCSTR name, GET_FILEEX_INFO_LEVELS level, LPVOID info) {
  return kvplatform::CallWithPath(name, FALSE,
                                  [&](const char* path) { return kvplatform::GetAttributesEx(path, level, info); });
}

BOOL WINAPI GetFileAttributesExW(LPCWSTR name, GET_FILEEX_INFO_LEVELS level, LPVOID info) {
  return kvplatform::CallWithPath(name, FALSE,
                                  [&](const char* path) { return kvplatform::GetAttributesEx(path, level, info); });
}

BOOL WINAPI SetFileAttributesA(LPCSTR name, DWORD attributes) {
  return kvplatform::CallWithPath(name, FALSE,
                                  [&](const char* path) { return kvplatform::SetAttributes(path, attributes); });
}

BOOL WINAPI SetFileAttributesW(LPCWSTR name, DWORD attributes) {
  return kvplatform::CallWithPath(name, FALSE,
                                  [&](const char* path) { return kvplatform::SetAttributes(path, attributes); });
}

}  // extern "C"
