// An anonymous read-write file for tests, gone when closed. std::tmpfile everywhere but Windows,
// where msvcrt names its files in the drive's root and test programs run at once collide.
#ifndef KVARCHIV_TESTS_SUPPORT_ANONYMOUS_FILE_H_
#define KVARCHIV_TESTS_SUPPORT_ANONYMOUS_FILE_H_

#include <cstdio>

#ifdef _WIN32
#include <windows.h>
#endif

namespace kvtest {

inline FILE* AnonymousFile() {
#ifdef _WIN32
  wchar_t folder[MAX_PATH];
  wchar_t name[MAX_PATH];
  // GetTempFileNameW creates the file under a name no one else holds; "D" deletes it on close.
  if (GetTempPathW(MAX_PATH, folder) == 0 || GetTempFileNameW(folder, L"kvt", 0, name) == 0) return nullptr;
  return _wfopen(name, L"w+bD");
#else
  return std::tmpfile();
#endif
}

}  // namespace kvtest

#endif  // KVARCHIV_TESTS_SUPPORT_ANONYMOUS_FILE_H_
