// ReadFile, WriteFile, GetFileSize, SetFilePointer and SetFilePointerEx on file handles.
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "kvarchiv/platform/winbase.h"
#include "kvarchiv/platform/winfile.h"
#include "win32/errors.h"
#include "win32/file_object.h"
#include "win32/guard.h"

namespace kvplatform {
namespace {

off_t OffsetOf(const OVERLAPPED* overlapped) {
  return static_cast<off_t>((static_cast<uint64_t>(overlapped->OffsetHigh) << 32) | overlapped->Offset);
}

// A FIFO is opened without waiting for its writer, so until one connects a read sees no data and no
// writer, which is not the end of its data: wait for data or the writer's end, as a blocking open
// would have. True when there is data to read.
bool FifoHasDataAfterWait(int fd) {
  struct stat status;
  if (::fstat(fd, &status) != 0 || !S_ISFIFO(status.st_mode)) return false;
  pollfd ready{fd, POLLIN, 0};
  while (::poll(&ready, 1, -1) < 0) {
    if (errno != EINTR) return false;
  }
  return (ready.revents & POLLIN) != 0;
}

// The body of ReadFile and WriteFile: moves all count bytes (a read stops early at the end of the
// file), at the OVERLAPPED's offset when one is given, after which the file pointer follows as on
// Windows for synchronous handles.
BOOL Transfer(HANDLE handle, void* buffer, DWORD count, LPDWORD moved, LPOVERLAPPED overlapped, bool write) {
  std::shared_ptr<FileObject> file = FindHandleOf<FileObject>(handle);
  if (!file) return Fail(ERROR_INVALID_HANDLE);
  if (moved == nullptr && overlapped == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  if (moved != nullptr) *moved = 0;
  if (!(write ? file->can_write() : file->can_read())) return Fail(ERROR_ACCESS_DENIED);
  if (buffer == nullptr && count > 0) return Fail(ERROR_NOACCESS);
  const int fd = file->fd();
  DWORD done = 0;
  while (done < count) {
    char* at = static_cast<char*>(buffer) + done;
    const size_t left = count - done;
    ssize_t step;
    if (overlapped != nullptr) {
      const off_t offset = OffsetOf(overlapped) + done;
      step = write ? ::pwrite(fd, at, left, offset) : ::pread(fd, at, left, offset);
    } else {
      step = write ? ::write(fd, at, left) : ::read(fd, at, left);
    }
    if (step < 0 && errno == EINTR) continue;
    if (step < 0 || (step == 0 && write)) {
      if (moved != nullptr) *moved = done;
      return FailWithErrno(step < 0 ? errno : ENOSPC);
    }
    if (step == 0 && overlapped == nullptr && FifoHasDataAfterWait(fd)) continue;
    if (step == 0) break;  // the end of the file
    done += static_cast<DWORD>(step);
  }
  if (overlapped != nullptr) ::lseek(fd, OffsetOf(overlapped) + done, SEEK_SET);
  if (moved != nullptr) *moved = done;
  if (overlapped != nullptr && !write && done == 0 && count > 0) return Fail(ERROR_HANDLE_EOF);
  return TRUE;
}

// Moves the file pointer of handle by move from the method's base; target is the new position.
// 0 or the error: the position must not be before the start, nor (narrow) past 32 bits.
DWORD MovePointer(HANDLE handle, int64_t move, DWORD method, bool narrow, int64_t& target) {
  std::shared_ptr<FileObject> file = FindHandleOf<FileObject>(handle);
  if (!file) return ERROR_INVALID_HANDLE;
  int64_t base;
  if (method == FILE_BEGIN) {
    base = 0;
  } else if (method == FILE_CURRENT) {
    base = ::lseek(file->fd(), 0, SEEK_CUR);
  } else if (method == FILE_END) {
    struct stat status;
    base = ::fstat(file->fd(), &status) == 0 ? status.st_size : -1;
  } else {
    return ERROR_INVALID_PARAMETER;
  }
  if (base < 0) return Win32ErrorFromErrno(errno);
  target = base + move;
  if (target < 0) return ERROR_NEGATIVE_SEEK;
  if (narrow && target > 0xFFFFFFFFLL) return ERROR_INVALID_PARAMETER;
  if (::lseek(file->fd(), static_cast<off_t>(target), SEEK_SET) < 0) return Win32ErrorFromErrno(errno);
  return 0;
}

}  // namespace
}  // namespace kvplatform

using kvplatform::FileObject;

extern "C" {

BOOL WINAPI ReadFile(HANDLE handle, LPVOID buffer, DWORD count, LPDWORD bytes_read, LPOVERLAPPED overlapped) {
  return kvplatform::Win32Guard<BOOL>(
      FALSE, [&] { return kvplatform::Transfer(handle, buffer, count, bytes_read, overlapped, false); });
}

BOOL WINAPI WriteFile(HANDLE handle, LPCVOID buffer, DWORD count, LPDWORD bytes_written, LPOVERLAPPED overlapped) {
  // The buffer is only read from: Transfer writes through it only for reads.
  void* data = const_cast<void*>(buffer);
  return kvplatform::Win32Guard<BOOL>(
      FALSE, [&] { return kvplatform::Transfer(handle, data, count, bytes_written, overlapped, true); });
}

DWORD WINAPI GetFileSize(HANDLE handle, LPDWORD size_high) {
  return kvplatform::Win32Guard<DWORD>(INVALID_FILE_SIZE, [&]() -> DWORD {
    std::shared_ptr<FileObject> file = kvplatform::FindHandleOf<FileObject>(handle);
    if (!file) {
      SetLastError(ERROR_INVALID_HANDLE);
      return INVALID_FILE_SIZE;
    }
    struct stat status;
    if (::fstat(file->fd(), &status) != 0) {
      kvplatform::FailWithErrno(errno);
      return INVALID_FILE_SIZE;
    }
    const uint64_t size = S_ISREG(status.st_mode) ? static_cast<uint64_t>(status.st_size) : 0;
    if (size_high != nullptr) *size_high = static_cast<DWORD>(size >> 32);
    SetLastError(ERROR_SUCCESS);  // tells a size whose low part is 0xFFFFFFFF from a failure
    return static_cast<DWORD>(size);
  });
}

DWORD WINAPI SetFilePointer(HANDLE handle, LONG distance, PLONG distance_high, DWORD method) {
  return kvplatform::Win32Guard<DWORD>(INVALID_SET_FILE_POINTER, [&]() -> DWORD {
    // Without a high part the distance is a signed 32-bit value.
    const int64_t move =
        distance_high != nullptr
            ? static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(*distance_high)) << 32) |
                                   static_cast<uint32_t>(distance))
            : static_cast<int64_t>(distance);
    int64_t target = 0;
    const DWORD code = kvplatform::MovePointer(handle, move, method, distance_high == nullptr, target);
    if (code != 0) {
      SetLastError(code);
      return INVALID_SET_FILE_POINTER;
    }
    if (distance_high != nullptr) *distance_high = static_cast<LONG>(static_cast<uint64_t>(target) >> 32);
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(target);
  });
}

BOOL WINAPI SetFilePointerEx(HANDLE handle, LARGE_INTEGER distance, PLARGE_INTEGER new_position, DWORD method) {
  return kvplatform::Win32Guard<BOOL>(FALSE, [&]() -> BOOL {
    int64_t target = 0;
    const DWORD code = kvplatform::MovePointer(handle, distance.QuadPart, method, false, target);
    if (code != 0) return kvplatform::Fail(code);
    if (new_position != nullptr) new_position->QuadPart = target;
    return TRUE;
  });
}

}  // extern "C"
