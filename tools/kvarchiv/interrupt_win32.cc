#include "interrupt.h"

#include <io.h>

#include <atomic>

#include "kvarchiv/platform.h"

namespace kvtool {
namespace {

std::atomic<bool> gInterrupted{false};
// Set by the handler so that a waiting thread wakes wherever it is.
HANDLE gWake = nullptr;

// Ctrl-C, Ctrl-Break and the console's closing stop the work; a second Ctrl-C ends the program.
BOOL WINAPI OnControl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
  if (gInterrupted.exchange(true)) return FALSE;
  if (gWake != nullptr) SetEvent(gWake);
  return TRUE;
}

}  // namespace

void CatchInterrupts() {
  if (gWake == nullptr) gWake = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // Also when Ctrl-C was inherited as ignored.
  SetConsoleCtrlHandler(nullptr, FALSE);
  SetConsoleCtrlHandler(OnControl, TRUE);
}

bool Interrupted() { return gInterrupted; }

int InterruptDescriptor() { return -1; }

bool WaitReadable(int fd, int timeout_ms) {
  HANDLE handles[2];
  DWORD count = 0;
  if (fd >= 0) {
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    // Only a console can be waited for; a file or pipe is taken as readable and read at once.
    DWORD mode = 0;
    if (handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode)) return handle != INVALID_HANDLE_VALUE;
    handles[count++] = handle;
  }
  if (gWake != nullptr && !Interrupted()) handles[count++] = gWake;
  const DWORD wait = timeout_ms < 0 ? INFINITE : static_cast<DWORD>(timeout_ms);
  if (count == 0) {
    Sleep(wait);
    return false;
  }
  return WaitForMultipleObjects(count, handles, FALSE, wait) == WAIT_OBJECT_0 && fd >= 0;
}

Completion::~Completion() {
  if (handles_[0] != -1) CloseHandle(reinterpret_cast<HANDLE>(handles_[0]));
}

bool Completion::Create(std::string* error) {
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (event == nullptr) {
    *error = "no event can be made (error " + std::to_string(GetLastError()) + ")";
    return false;
  }
  handles_[0] = reinterpret_cast<long long>(event);
  return true;
}

void Completion::Set() { SetEvent(reinterpret_cast<HANDLE>(handles_[0])); }

bool Completion::Wait(int timeout_ms) {
  HANDLE handles[2] = {reinterpret_cast<HANDLE>(handles_[0]), gWake};
  const DWORD count = gWake != nullptr && !Interrupted() ? 2 : 1;
  return WaitForMultipleObjects(count, handles, FALSE, static_cast<DWORD>(timeout_ms)) == WAIT_OBJECT_0;
}

}  // namespace kvtool
