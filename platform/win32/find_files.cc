// FindFirstFileW, FindNextFileW and FindClose. A search reads its folder once, when it starts, and
// hands out the matching entries in Windows order: "." and ".." first, then by name.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "kvarchiv/platform/winbase.h"
#include "kvarchiv/platform/winfile.h"
#include "win32/errors.h"
#include "win32/file_status.h"
#include "win32/file_time.h"
#include "win32/handle_table.h"
#include "win32/utf8.h"
#include "win32/wide_path.h"

namespace kvplatform {
namespace {

// Serves a wildcard search from a snapshot of one folder. StartSearch splits the pattern at its
// last '/', ReadFolder collects, stats and sorts the matching entries, and the resulting
// FindSearch goes into the handle table with its first entry already delivered. FindNextFileW then
// advances through that list without touching the disk, so later changes in the folder do not
// show. FindClose removes the handle, which releases the list.
struct FoundEntry {
  std::wstring name;
  FileStatus status;
};

class FindSearch : public HandleObject {
 public:
  // FindHandleOf reads this constant to look the handle up by kind, so it has to agree with
  // kind().
  static constexpr Kind kHandleKind = Kind::kFindSearch;
  Kind kind() const override { return kHandleKind; }

  std::vector<FoundEntry> entries;
  // Index of the entry that the next FindNextFileW call delivers; equal to entries.size() once the
  // search is used up.
  size_t next = 0;
};

wchar_t FoldCase(wchar_t c) { return c >= L'A' && c <= L'Z' ? c - L'A' + L'a' : c; }

// Windows wildcards: '*' any run of characters, '?' one character, ASCII case ignored.
bool Matches(const wchar_t* name, const wchar_t* pattern) {
  // The last '*' seen, and the place in the name where the text after it was last tried. Earlier
  // stars need no retry, because a later '*' can absorb whatever they would have taken.
  const wchar_t* star = nullptr;
  const wchar_t* resume = nullptr;
  while (*name != L'\0') {
    if (*pattern == L'*') {
      star = pattern++;
      resume = name;
    } else if (*pattern == L'?' || (*pattern != L'\0' && FoldCase(*pattern) == FoldCase(*name))) {
      ++pattern;
      ++name;
    } else if (star != nullptr) {
      // On a mismatch the last '*' swallows one more character and the rest of the pattern starts
      // over. With "a*c" and "abcc", the star first takes "b", the first 'c' matches but leaves a
      // character over, so the star grows to "bc" and the final 'c' matches.
      pattern = star + 1;
      name = ++resume;
    } else {
      return false;
    }
  }
  while (*pattern == L'*') ++pattern;
  // The name is used up, so what remains of the pattern after trailing stars must be empty: "ab"
  // does not match "ab?".
  return *pattern == L'\0';
}

// A trailing ".*" also matches a name without an extension, so "*.*" matches every name.
bool MatchesPattern(const std::wstring& name, const std::wstring& pattern) {
  if (Matches(name.c_str(), pattern.c_str())) return true;
  const size_t size = pattern.size();
  // "readme.*" fails against "readme" above because of the dot; with the last two characters cut
  // off, the pattern "readme" matches.
  return size >= 2 && pattern.compare(size - 2, 2, L".*") == 0 &&
         Matches(name.c_str(), pattern.substr(0, size - 2).c_str());
}

bool ComesBefore(const FoundEntry& a, const FoundEntry& b) {
  auto rank = [](const std::wstring& name) { return name == L"." ? 0 : name == L".." ? 1 : 2; };
  if (rank(a.name) != rank(b.name)) return rank(a.name) < rank(b.name);
  // Names that differ only in ASCII case compare as equal here, so their order relative to each
  // other is unspecified.
  return std::lexicographical_compare(a.name.begin(), a.name.end(), b.name.begin(), b.name.end(),
                                      [](wchar_t x, wchar_t y) { return FoldCase(x) < FoldCase(y); });
}

void Fill(const FoundEntry& entry, WIN32_FIND_DATAW* data) {
  data->dwFileAttributes = AttributesOf(entry.status);
  data->ftCreationTime = FileTimeFromTimespec(entry.status.creation);
  data->ftLastAccessTime = FileTimeFromTimespec(entry.status.access);
  data->ftLastWriteTime = FileTimeFromTimespec(entry.status.write);
  const uint64_t size = S_ISDIR(entry.status.mode) ? 0 : entry.status.size;
  // The 64-bit size is split into two halves: 5368709120 bytes (5 GiB) gives high 1 and low
  // 1073741824.
  data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
  data->nFileSizeLow = static_cast<DWORD>(size);
  data->dwReserved0 = entry.status.symbolic_link ? IO_REPARSE_TAG_SYMLINK : 0;
  data->dwReserved1 = 0;
  // Leaves room for the terminator, which copy() does not write; a longer name is cut to MAX_PATH
  // - 1 characters.
  const size_t length = std::min<size_t>(entry.name.size(), MAX_PATH - 1);
  entry.name.copy(data->cFileName, length);
  data->cFileName[length] = L'\0';
  data->cAlternateFileName[0] = L'\0';
}

// Reads the folder's matching entries; a Win32 code on failure.
DWORD ReadFolder(const std::string& folder, const std::wstring& pattern, std::vector<FoundEntry>* entries) {
  DIR* listing = ::opendir(folder.c_str());
  // A missing folder is reported differently from a folder without matches, which gives
  // ERROR_FILE_NOT_FOUND below.
  if (listing == nullptr) return errno == ENOENT ? ERROR_PATH_NOT_FOUND : Win32ErrorFromErrno(errno);
  std::unique_ptr<DIR, int (*)(DIR*)> closer(listing, ::closedir);
  struct stat folder_status, root_status;
  // Compares device and inode rather than text, so another spelling of the root such as "/usr/.."
  // is recognised too.
  const bool is_root = ::fstat(::dirfd(listing), &folder_status) == 0 && ::stat("/", &root_status) == 0 &&
                       folder_status.st_dev == root_status.st_dev && folder_status.st_ino == root_status.st_ino;
  errno = 0;
  while (dirent* item = ::readdir(listing)) {
    const std::string raw(item->d_name);
    if (is_root && (raw == "." || raw == "..")) continue;  // a root has neither on Windows
    FoundEntry entry;
    entry.name = ToWide(raw);
    // Filtering comes before StatPath, so entries that do not match cost no stat call.
    if (!MatchesPattern(entry.name, pattern)) continue;
    if (!StatPath((folder + "/" + raw).c_str(), &entry.status)) continue;  // vanished meanwhile
    entries->push_back(std::move(entry));
    errno = 0;
  }
  if (errno != 0) return Win32ErrorFromErrno(errno);
  if (entries->empty()) return ERROR_FILE_NOT_FOUND;
  std::sort(entries->begin(), entries->end(), ComesBefore);
  return ERROR_SUCCESS;
}

HANDLE StartSearch(LPCWSTR pattern, LPWIN32_FIND_DATAW data) {
  auto fail = [](DWORD code) {
    SetLastError(code);
    return INVALID_HANDLE_VALUE;
  };
  if (pattern == nullptr || data == nullptr) return fail(ERROR_INVALID_PARAMETER);
  const std::wstring full(pattern);
  const size_t slash = full.rfind(L'/');
  const std::wstring name = slash == std::wstring::npos ? full : full.substr(slash + 1);
  if (name.empty()) return fail(ERROR_FILE_NOT_FOUND);
  std::string folder;
  const std::wstring wide_folder = slash == std::wstring::npos ? L"." : slash == 0 ? L"/" : full.substr(0, slash);
  if (!NarrowPath(wide_folder.c_str(), &folder)) return INVALID_HANDLE_VALUE;

  auto search = std::make_shared<FindSearch>();
  const DWORD code = ReadFolder(folder, name, &search->entries);
  if (code != ERROR_SUCCESS) return fail(code);
  // Entry 0 exists, since ReadFolder returns an error for an empty list.
  Fill(search->entries[0], data);
  search->next = 1;
  return AddHandle(std::move(search));
}

}  // namespace
}  // namespace kvplatform

using kvplatform::FindSearch;

extern "C" {

HANDLE WINAPI FindFirstFileW(LPCWSTR pattern, LPWIN32_FIND_DATAW data) {
  return kvplatform::Win32Guard<HANDLE>(INVALID_HANDLE_VALUE, [&] { return kvplatform::StartSearch(pattern, data); });
}

BOOL WINAPI FindNextFileW(HANDLE handle, LPWIN32_FIND_DATAW data) {
  return kvplatform::Win32Guard<BOOL>(FALSE, [&]() -> BOOL {
    std::shared_ptr<FindSearch> search = kvplatform::FindHandleOf<FindSearch>(handle);
    if (!search) return kvplatform::Fail(ERROR_INVALID_HANDLE);
    // Checked before next moves on, so a call with a null data pointer does not use up an entry.
    if (data == nullptr) return kvplatform::Fail(ERROR_INVALID_PARAMETER);
    if (search->next >= search->entries.size()) return kvplatform::Fail(ERROR_NO_MORE_FILES);
    kvplatform::Fill(search->entries[search->next++], data);
    return TRUE;
  });
}

BOOL WINAPI FindClose(HANDLE handle) {
  return kvplatform::Win32Guard<BOOL>(FALSE, [&]() -> BOOL {
    // The returned reference is dropped at once, which destroys the search unless a FindNextFileW
    // on another thread still holds it.
    if (!kvplatform::TakeHandle(handle, kvplatform::HandleObject::Kind::kFindSearch)) {
      return kvplatform::Fail(ERROR_INVALID_HANDLE);
    }
    return TRUE;
  });
}

}  // extern "C"
