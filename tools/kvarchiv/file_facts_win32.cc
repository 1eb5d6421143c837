/*
 * Answers what a path or standard stream is with Win32 attributes and handles. Examine looks at
 * the attributes first and opens the file only when it needs the identity, which FactsOfHandle
 * takes from the volume serial number and file index. IsFolder gets by with attributes alone.
 */
#include "file_facts.h"

#include <io.h>

#include <cerrno>

#include "kvarchiv/platform.h"
#include "utf8_path.h"

namespace kvtool {
namespace {

bool FactsOfHandle(HANDLE handle, FileFacts* facts) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) return false;
  facts->kind = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FileKind::kFolder : FileKind::kRegular;
  facts->device = info.dwVolumeSerialNumber;
  // Joins two 32-bit halves: high 1 and low 2 give 0x100000002. The cast must precede the shift,
  // as a 32-bit value cannot be shifted by 32.
  facts->inode = (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return true;
}

}  // namespace

bool Examine(const std::string& path, bool follow_links, FileFacts* facts) {
  const std::wstring wide = Utf8ToWide(path);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    // The Win32 call does not set errno, which callers read after a failure.
    errno = ENOENT;
    return false;
  }
  *facts = FileFacts();
  if (!follow_links && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    facts->kind = FileKind::kLink;
    return true;
  }
  // Access 0 is enough to query metadata, and a folder can be opened only with
  // FILE_FLAG_BACKUP_SEMANTICS.
  HANDLE handle = CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    // A path that exists but cannot be opened still succeeds, with device and inode left 0.
    facts->kind = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FileKind::kFolder : FileKind::kRegular;
    return true;
  }
  const DWORD type = GetFileType(handle);
  if (!FactsOfHandle(handle, facts)) {
    facts->kind = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FileKind::kFolder : FileKind::kRegular;
  }
  if (type != FILE_TYPE_DISK) facts->kind = FileKind::kOther;
  CloseHandle(handle);
  return true;
}

bool IsFolder(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(Utf8ToWide(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool StdinIsRegularFile() {
  HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(0));
  return handle != INVALID_HANDLE_VALUE && GetFileType(handle) == FILE_TYPE_DISK;
}

bool StdoutRegularFile(FileFacts* facts) {
  HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(1));
  if (handle == INVALID_HANDLE_VALUE || GetFileType(handle) != FILE_TYPE_DISK) return false;
  return FactsOfHandle(handle, facts) && facts->kind == FileKind::kRegular;
}

}  // namespace kvtool
