// GetTempPathW and GetTempFileNameW.
#include "win32/temp_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cwchar>

#include "kvarchiv/platform/winbase.h"
#include "kvarchiv/platform/winfile.h"
#include "win32/errors.h"
#include "win32/full_path.h"
#include "win32/guard.h"
#include "win32/utf8.h"
#include "win32/wide_path.h"

namespace kvplatform {

// Finds the temporary folder from the environment and makes names with four hexadecimal digits and
// .tmp in a folder the caller gives. A name asked for by number is only formed. Without a number,
// names are tried in turn until one can be created exclusively, so the returned name belongs to an
// empty file that already exists. Both exported functions run their work inside the exception
// guard.
bool TemporaryFolder(std::string* folder) {
  const char* variable = std::getenv("TMPDIR");
  const std::string name = variable != nullptr && *variable != '\0' ? variable : "/tmp";
  if (!FullPath(name, folder)) return false;
  if (folder->back() != '/') *folder += '/';
  return true;
}

namespace {

// Unique numbers are 16 bits wide; 0 is never used for a created file.
constexpr unsigned kUniqueNumbers = 0x10000;

// Only the low 16 bits show, so 0x1002A gives 002A.tmp and the suffix keeps the eight characters
// that MakeTempName allows for.
std::wstring NameFor(const std::wstring& base, unsigned number) {
  wchar_t digits[8];
  std::swprintf(digits, 8, L"%04X", number & 0xFFFF);
  return base + digits + L".tmp";
}

UINT FailTemp(DWORD code) {
  SetLastError(code);
  return 0;
}

UINT MakeTempName(LPCWSTR folder, LPCWSTR prefix, UINT unique, LPWSTR name) {
  if (folder == nullptr || name == nullptr) return FailTemp(ERROR_INVALID_PARAMETER);
  std::wstring base(folder);
  if (!base.empty() && base.back() != L'/') base += L'/';
  // At most three characters of the prefix are used: "backup" gives "bac".
  if (prefix != nullptr) base.append(prefix, std::min<size_t>(std::wcslen(prefix), 3));
  std::string narrow;
  // The longest name adds four digits and ".tmp", and must fit MAX_PATH characters with its terminator.
  if (base.size() + 8 >= MAX_PATH) return FailTemp(ERROR_BUFFER_OVERFLOW);
  // The UTF-8 form is not used; this rejects an unconvertible name before either branch, with the
  // last error set by NarrowPath.
  if (!NarrowPath(base.c_str(), &narrow)) return 0;

  // A name formed from the caller's number is neither created nor checked for existence.
  if (unique != 0) {
    const std::wstring formed = NameFor(base, unique);
    formed.copy(name, formed.size());
    name[formed.size()] = L'\0';
    return unique;
  }
  unsigned number = GetTickCount() & 0xFFFF;
  // Counting wraps from FFFF to 0, which is skipped because a return of 0 means failure, so 65535
  // names are tried at most.
  for (unsigned tried = 0; tried < kUniqueNumbers; ++tried, number = (number + 1) & 0xFFFF) {
    if (number == 0) continue;
    const std::wstring candidate = NameFor(base, number);
    std::string path;
    if (!ToUtf8(candidate, &path)) return FailTemp(ERROR_INVALID_NAME);
    // O_EXCL makes the existence check and the creation one step, so two processes cannot both
    // take the same name.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      candidate.copy(name, candidate.size());
      name[candidate.size()] = L'\0';
      return number;
    }
    // Only a taken name is worth another number; other errors end the search.
    if (errno != EEXIST) return FailTemp(Win32ErrorForPath(errno, path.c_str()));
  }
  return FailTemp(ERROR_FILE_EXISTS);
}

}  // namespace
}  // namespace kvplatform

extern "C" {

DWORD WINAPI GetTempPathW(DWORD size, LPWSTR buffer) {
  return kvplatform::Win32Guard<DWORD>(0, [&]() -> DWORD {
    std::string folder;
    if (!kvplatform::TemporaryFolder(&folder)) return kvplatform::FailWithErrno(errno);
    return kvplatform::CopyOut(kvplatform::ToWide(folder), size, buffer);
  });
}

UINT WINAPI GetTempFileNameW(LPCWSTR folder, LPCWSTR prefix, UINT unique, LPWSTR name) {
  return kvplatform::Win32Guard<UINT>(0, [&]() { return kvplatform::MakeTempName(folder, prefix, unique, name); });
}

}  // extern "C"
