// GetFullPathNameA/W and GetCurrentDirectoryA/W.
#include "win32/full_path.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

#include "kvarchiv/platform/winbase.h"
#include "kvarchiv/platform/winfile.h"
#include "win32/errors.h"
#include "win32/guard.h"
#include "win32/utf8.h"
#include "win32/wide_path.h"

namespace kvplatform {

// Resolves paths purely as text and hands them out through the Win32 calls in narrow or wide form.
// FullPath prefixes a relative name with CurrentFolder and folds its components; ResolveInto adds
// the Win32 error reporting, the copy to the caller's buffer and the file-part pointer. All path
// work is done on narrow text, and the W functions widen the result just before copying it.
bool CurrentFolder(std::string* folder) {
  std::vector<char> buffer(256);
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    // ERANGE means the buffer was too small, so it doubles from 256 to 512, 1024 and so on; other
    // errors end the attempt with errno intact for the caller.
    if (errno != ERANGE) return false;
    buffer.resize(buffer.size() * 2);
  }
  folder->assign(buffer.data());
  return true;
}

bool FullPath(const std::string& name, std::string* full) {
  std::string joined;
  // An empty name counts as relative and yields the current folder with a trailing '/'.
  if (name.empty() || name[0] != '/') {
    if (!CurrentFolder(&joined)) return false;
    joined += '/';
  }
  joined += name;

  std::vector<std::string> components;
  size_t start = 0;
  // "<=" allows a final pass at the end of the text, where the component is empty and is dropped;
  // start then moves past the size and the loop ends.
  while (start <= joined.size()) {
    size_t end = joined.find('/', start);
    if (end == std::string::npos) end = joined.size();
    const std::string component = joined.substr(start, end - start);
    if (component == "..") {
      // Symbolic links are not consulted: "/a/link/.." becomes "/a" wherever the link points.
      if (!components.empty()) components.pop_back();  // the root's parent is the root
    } else if (!component.empty() && component != ".") {
      components.push_back(component);
    }
    start = end + 1;
  }
  full->clear();
  for (const std::string& component : components) *full += "/" + component;
  // "/a/b/../c/" becomes "/a/c/", and "/.." leaves no components and becomes "/".
  if (full->empty() || joined.back() == '/') *full += '/';
  return true;
}

std::string ParentOf(const std::string& path) {
  std::string parent(path);
  while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
  const size_t slash = parent.rfind('/');
  if (slash == std::string::npos) return ".";
  // Keeps the slash itself when it is the root's: "/a" gives "/", while "/a/b/" gives "/a".
  parent.resize(slash == 0 ? 1 : slash);
  return parent;
}

namespace {

// The shared body of GetFullPathNameA/W: full is the UTF-8 result, to be copied out as Char text.
template <typename Char>
DWORD ResolveInto(const std::basic_string<Char>& name, const std::string& narrow, DWORD size, Char* buffer,
                  Char** file_part, std::basic_string<Char> (*convert)(const std::string&)) {
  // Must be tested here, because FullPath would accept an empty name as the current folder.
  if (name.empty()) {
    SetLastError(ERROR_INVALID_NAME);
    return 0;
  }
  std::string full;
  if (!FullPath(narrow, &full)) {
    FailWithErrno(errno);
    return 0;
  }
  const std::basic_string<Char> text = convert(full);
  const DWORD result = CopyOut(text, size, buffer);
  // file_part is written only when the result equals the text length; otherwise the caller's
  // pointer stays untouched.
  if (file_part != nullptr && result == text.size()) {
    // For "/a/c" the last slash is at 2, so file_part points at buffer + 3; for "/a/" nothing
    // follows the slash and it becomes null.
    const size_t slash = text.rfind(Char('/'));
    *file_part = slash + 1 < text.size() ? buffer + slash + 1 : nullptr;
  }
  return result;
}

std::string SameText(const std::string& text) { return text; }
std::wstring WideText(const std::string& text) { return ToWide(text); }

}  // namespace
}  // namespace kvplatform

extern "C" {

DWORD WINAPI GetFullPathNameA(LPCSTR name, DWORD size, LPSTR buffer, LPSTR* file_part) {
  return kvplatform::CallWithPath(name, DWORD{0}, [&](const char* path) {
    return kvplatform::ResolveInto<char>(path, path, size, buffer, file_part, kvplatform::SameText);
  });
}

DWORD WINAPI GetFullPathNameW(LPCWSTR name, DWORD size, LPWSTR buffer, LPWSTR* file_part) {
  return kvplatform::CallWithPath(name, DWORD{0}, [&](const char* path) {
    // The wide name serves just for the empty check; the text being resolved is path.
    return kvplatform::ResolveInto<wchar_t>(name, path, size, buffer, file_part, kvplatform::WideText);
  });
}

DWORD WINAPI GetCurrentDirectoryA(DWORD size, LPSTR buffer) {
  return kvplatform::Win32Guard<DWORD>(0, [&]() -> DWORD {
    std::string folder;
    if (!kvplatform::CurrentFolder(&folder)) return kvplatform::FailWithErrno(errno);
    return kvplatform::CopyOut(folder, size, buffer);
  });
}

DWORD WINAPI GetCurrentDirectoryW(DWORD size, LPWSTR buffer) {
  return kvplatform::Win32Guard<DWORD>(0, [&]() -> DWORD {
    std::string folder;
    if (!kvplatform::CurrentFolder(&folder)) return kvplatform::FailWithErrno(errno);
    return kvplatform::CopyOut(kvplatform::ToWide(folder), size, buffer);
  });
}

}  // extern "C"
