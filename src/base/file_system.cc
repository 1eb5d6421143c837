/*
 * Answers questions about paths and creates or removes folder trees through the Win32 file calls.
 * Creation rests on the splitting helpers: CreateDirectoryTree counts the components, lets
 * BuildPathPrefix assemble the path of each level from GetPathComponent, and creates the levels
 * DirectoryIsAvailable does not find. DeleteTree works the other way, from the contents up to the
 * folder, by calling itself. The functions share no state; text results go into the caller's fixed
 * buffers.
 */
#include "base/file_system.h"

#include <cwchar>

#include "base/local_string.h"

namespace kv {

namespace {

constexpr DWORD kUnavailable = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_OFFLINE;

// Position just past the leading separator, where component 0 starts.
size_t FirstComponentStart(const wchar_t* path) { return path[0] == kWidePathSeparator ? 1 : 0; }

bool IsDotName(const wchar_t* name) { return std::wcscmp(name, L".") == 0 || std::wcscmp(name, L"..") == 0; }

}  // namespace

int IsUncPath(const wchar_t*) { return 0; }

int FileIsAvailable(const char* path) {
  if (path == nullptr) return 0;
  DWORD attributes = GetFileAttributesA(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return 0;
  return (attributes & kUnavailable) == 0 ? 1 : 0;
}

// Works on a copy because the trailing separator is cut off in place and the caller's text is
// const.
int DirectoryIsAvailable(const wchar_t* path) {
  if (path == nullptr || path[0] == L'\0') return 0;
  LocalWideString folder(path);
  if (folder.Get() == nullptr) return 0;
  unsigned length = folder.Length();
  // The root, and a path whose last two characters are separators, keep their trailing separator.
  if (length > 1 && folder.Get()[length - 1] == kWidePathSeparator && folder.Get()[length - 2] != kWidePathSeparator) {
    folder.Buffer()[length - 1] = L'\0';
  }
  DWORD attributes = GetFileAttributesW(folder.Get());
  if (attributes == INVALID_FILE_ATTRIBUTES) return 0;
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && (attributes & FILE_ATTRIBUTE_OFFLINE) == 0 ? 1 : 0;
}

int CountPathComponents(const wchar_t* path) {
  if (path == nullptr) return 0;
  size_t length = std::wcslen(path);
  if (length == 0) return 0;
  if (length == 1 && path[0] == kWidePathSeparator) return 0;
  int count = 1;
  // Starts at 1 and stops before the last character, so a leading and a trailing separator do not
  // count: "/a/b/" gives 2. Inner double separators do count and enclose an empty component.
  for (size_t i = 1; i + 1 < length; ++i) {
    if (path[i] == kWidePathSeparator) ++count;
  }
  return count;
}

int GetPathComponent(const wchar_t* path, int index, wchar_t* out) {
  out[0] = L'\0';
  // An index out of range is a success with empty text, so 0 is left to mean only a component that
  // is too long. The check also bounds the loop below, which looks for separators without testing
  // for the terminator.
  if (path == nullptr || index < 0 || index >= CountPathComponents(path)) return 1;
  size_t pos = FirstComponentStart(path);
  for (int i = 0; i < index; ++i) {
    while (path[pos] != kWidePathSeparator) ++pos;
    ++pos;
  }
  size_t end = pos;
  while (path[end] != L'\0' && path[end] != kWidePathSeparator) ++end;
  if (end - pos >= kPathComponentChars) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return 0;
  }
  std::wmemcpy(out, path + pos, end - pos);
  out[end - pos] = L'\0';
  return 1;
}

// For "/a/b/c" and n = 1 the result is "/a/b/". A negative n gives just the root, or the empty
// text for a relative path.
int BuildPathPrefix(const wchar_t* path, int n, wchar_t* out) {
  out[0] = L'\0';
  if (path == nullptr) return 1;
  int count = CountPathComponents(path);
  size_t used = 0;
  if (path[0] == kWidePathSeparator) out[used++] = kWidePathSeparator;
  wchar_t component[kPathComponentChars];
  for (int i = 0; i <= n && i < count; ++i) {
    if (!GetPathComponent(path, i, component)) return 0;
    size_t length = std::wcslen(component);
    // Room for the component, its separator and the terminator.
    if (used + length + 2 > kPathPrefixChars) {
      out[0] = L'\0';
      SetLastError(ERROR_FILENAME_EXCED_RANGE);
      return 0;
    }
    std::wmemcpy(out + used, component, length);
    used += length;
    out[used++] = kWidePathSeparator;
  }
  out[used] = L'\0';
  return 1;
}

int CreateDirectoryTree(const wchar_t* path) {
  if (path == nullptr || DirectoryIsAvailable(path)) return 1;
  if (std::wcslen(path) >= kPathPrefixChars) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return 0;
  }
  int count = CountPathComponents(path);
  // The root must exist; a relative path starts in the current folder, which does.
  if (path[0] == kWidePathSeparator && !DirectoryIsAvailable(L"/")) return 0;
  wchar_t prefix[kPathPrefixChars];
  for (int i = 0; i < count; ++i) {
    // Goes from the outermost level inwards, since CreateDirectoryW makes only the last folder of
    // its path. Levels already created stay when a later one fails.
    if (!BuildPathPrefix(path, i, prefix)) return 0;
    if (DirectoryIsAvailable(prefix)) continue;
    if (!CreateDirectoryW(prefix, nullptr)) return 0;
  }
  return 1;
}

int DeleteTree(const wchar_t* folder) {
  if (folder == nullptr || folder[0] == L'\0') return 0;
  LocalWideString pattern(folder);
  pattern.AppendPath(L"*.*");
  if (pattern.Get() == nullptr) return 0;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(pattern.Get(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      // In this loop continue still runs FindNextFileW, so a skipped entry moves the search on.
      // Following "." or ".." would recurse into this folder or its parent.
      if (IsDotName(found.cFileName)) continue;
      LocalWideString item(folder);
      item.AppendPath(found.cFileName);
      if (item.Get() == nullptr) continue;
      bool directory = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
      bool link = (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
      if (link) {
        // A link goes, never what it points at.
        if (!DeleteFileW(item.Get())) RemoveDirectoryW(item.Get());
      } else if (directory) {
        // The result is dropped: anything left inside keeps this folder from being empty, and
        // RemoveDirectoryW below then fails.
        DeleteTree(item.Get());
      } else {
        // Failures are left for the folder's removal to report.
        SetFileAttributesW(item.Get(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(item.Get());
      }
    } while (FindNextFileW(search, &found));
    // Closed before the folder is removed, because an open search can keep it in use.
    FindClose(search);
  }
  return RemoveDirectoryW(folder) ? 1 : 0;
}

}  // namespace kv
