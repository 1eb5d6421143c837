// The thread's last-error value, as GetLastError and SetLastError keep it on Windows.
#include "kvarchiv/platform/winbase.h"

namespace {
thread_local DWORD g_last_error = 0;
}  // namespace

extern "C" {

DWORD WINAPI GetLastError(void) { return g_last_error; }

void WINAPI SetLastError(DWORD code) { g_last_error = code; }

}  // extern "C"
