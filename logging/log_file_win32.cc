// Log output on Windows: a file opened for appending (shared, so other processes may read or log
// to it too), or the process's standard error.
#include <windows.h>

#include <cstring>
#include <new>

#include "log_file.h"

namespace kvlog {
namespace {

// The destination is in the ANSI code page, as getenv gives the variable's value.
HANDLE OpenForAppending(const char* path) {
  int n = MultiByteToWideChar(CP_ACP, 0, path, -1, nullptr, 0);
  if (n <= 0) return INVALID_HANDLE_VALUE;
  wchar_t* wide = new (std::nothrow) wchar_t[n];
  if (wide == nullptr) return INVALID_HANDLE_VALUE;
  HANDLE h = INVALID_HANDLE_VALUE;
  if (MultiByteToWideChar(CP_ACP, 0, path, -1, wide, n) == n) {
    // FILE_APPEND_DATA alone: every write lands at the current end, whoever else writes.
    h = CreateFileW(wide, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  delete[] wide;
  return h;
}

}  // namespace

bool LogFile::Open(const char* destination) {
  Close();
  if (destination == nullptr || destination[0] == '\0') return false;
  HANDLE h;
  if (std::strcmp(destination, "stderr") == 0) {
    h = GetStdHandle(STD_ERROR_HANDLE);
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return false;
  } else {
    h = OpenForAppending(destination);
    if (h == INVALID_HANDLE_VALUE) return false;
    owned_ = true;
  }
  handle_ = h;
  return true;
}

void LogFile::Close() {
  if (owned_) CloseHandle(static_cast<HANDLE>(handle_));
  handle_ = nullptr;
  owned_ = false;
}

void LogFile::Write(const char* data, std::size_t n) const {
  if (handle_ == nullptr) return;
  while (n > 0) {
    DWORD chunk = n > 0x40000000u ? 0x40000000u : static_cast<DWORD>(n);
    DWORD done = 0;
    if (!WriteFile(static_cast<HANDLE>(handle_), data, chunk, &done, nullptr) || done == 0) return;
    data += done;
    n -= done;
  }
}

}  // namespace kvlog
