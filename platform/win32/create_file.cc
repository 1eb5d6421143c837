// CreateFileA/W: Windows access, dispositions and flags over open(2); the handle names a FileObject.
#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "kvarchiv/platform/winbase.h"
#include "kvarchiv/platform/winfile.h"
#include "win32/errors.h"
#include "win32/file_object.h"
#include "win32/full_path.h"
#include "win32/open_file.h"
#include "win32/wide_path.h"

namespace kvplatform {

FileObject::~FileObject() {
  ::close(fd_);
  if (!delete_path_.empty()) ::unlink(delete_path_.c_str());
}

namespace {

constexpr DWORD kReadRights = GENERIC_READ | GENERIC_ALL | FILE_READ_DATA;
constexpr DWORD kWriteRights = GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA;

HANDLE FailHandle(DWORD code) {
  SetLastError(code);
  return INVALID_HANDLE_VALUE;
}

HANDLE OpenFileHandle(const char* name, DWORD access, DWORD disposition, DWORD flags) {
  if ((flags & FILE_FLAG_OVERLAPPED) != 0) return FailHandle(ERROR_NOT_SUPPORTED);
  OpenRequest request;
  request.read = (access & kReadRights) != 0;
  request.write = (access & kWriteRights) != 0;
  // Append-only access writes at the end, whatever the file pointer says.
  if (!request.write && (access & FILE_APPEND_DATA) != 0) request.write = request.append = true;
  request.disposition = disposition;
  request.allow_folder = (flags & FILE_FLAG_BACKUP_SEMANTICS) != 0;
  request.make_read_only = (flags & FILE_ATTRIBUTE_READONLY) != 0;
  if ((flags & FILE_FLAG_WRITE_THROUGH) != 0) request.extra_flags |= O_DSYNC;
  // A new file is never made at the far end of a link; OPEN_REPARSE_POINT opens no link's target.
  if (disposition == CREATE_NEW || (flags & FILE_FLAG_OPEN_REPARSE_POINT) != 0) request.extra_flags |= O_NOFOLLOW;
  // A temporary file is private to its owner while it is written.
  const bool temporary = (flags & FILE_ATTRIBUTE_TEMPORARY) != 0;
  if (temporary) request.create_mode = 0600;

  const OpenResult opened = OpenPath(name, request);
  if (opened.fd < 0) return FailHandle(opened.error);
  if ((flags & FILE_FLAG_SEQUENTIAL_SCAN) != 0) posix_fadvise(opened.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  if ((flags & FILE_FLAG_RANDOM_ACCESS) != 0) posix_fadvise(opened.fd, 0, 0, POSIX_FADV_RANDOM);
  // The name to delete on close is made full now: the current folder may change before the close.
  std::string delete_path;
  if ((flags & FILE_FLAG_DELETE_ON_CLOSE) != 0 && !FullPath(name, &delete_path)) delete_path = name;

  std::shared_ptr<FileObject> file;
  try {
    file = std::make_shared<FileObject>(opened.fd, request.read, request.write, std::move(delete_path),
                                        temporary && !opened.existed);
  } catch (...) {
    ::close(opened.fd);
    throw;
  }
  HANDLE handle = AddHandle(std::move(file));
  const bool reports_existing = disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS;
  SetLastError(reports_existing && opened.existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

}  // namespace
}  // namespace kvplatform

extern "C" {

HANDLE WINAPI CreateFileA(LPCSTR name, DWORD access, DWORD /*share_mode*/, LPSECURITY_ATTRIBUTES /*security*/,
                          DWORD disposition, DWORD flags, HANDLE /*template_file*/) {
  return kvplatform::CallWithPath(name, INVALID_HANDLE_VALUE, [&](const char* path) {
    return kvplatform::OpenFileHandle(path, access, disposition, flags);
  });
}

HANDLE WINAPI CreateFileW(LPCWSTR name, DWORD access, DWORD /*share_mode*/, LPSECURITY_ATTRIBUTES /*security*/,
                          DWORD disposition, DWORD flags, HANDLE /*template_file*/) {
  return kvplatform::CallWithPath(name, INVALID_HANDLE_VALUE, [&](const char* path) {
    return kvplatform::OpenFileHandle(path, access, disposition, flags);
  });
}

}  // extern "C"
