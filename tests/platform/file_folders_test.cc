// Folders: creation of single levels and trees, removal, listings, and deleting a tree that holds
// read-only files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "file_test_folder.h"
#include "kvarchiv/platform.h"

namespace {

using FoldersTest = FileTestFolder;

// The names a listing reports, in its order.
std::vector<std::wstring> List(const std::wstring& pattern, DWORD* error) {
  // The error is either the one that kept the search from starting or the one that ended it, so a
  // complete listing gives ERROR_NO_MORE_FILES rather than 0.
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW data;
  HANDLE search = FindFirstFileW(pattern.c_str(), &data);
  if (search == INVALID_HANDLE_VALUE) {
    *error = GetLastError();
    // There is no search handle in this case, so nothing has to be closed.
    return names;
  }
  // FindFirstFileW has already delivered the first entry, so it must be stored before asking for
  // the next one.
  do {
    names.push_back(data.cFileName);
  } while (FindNextFileW(search, &data));
  *error = GetLastError();
  // Closed only after the last error was taken, since this call may change it.
  EXPECT_TRUE(FindClose(search));
  return names;
}

// Deletes a tree the way the archive library does it, through the Windows calls alone.
BOOL DeleteTreeW(const std::wstring& folder, bool clear_read_only) {
  WIN32_FIND_DATAW data;
  // The pattern "*.*" also matches names without a dot, so such files are not left behind.
  HANDLE search = FindFirstFileW((folder + L"/*.*").c_str(), &data);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = data.cFileName;
      const std::wstring path = folder + L"/" + name;
      // The attributes come with the listing entry, so no further call is needed to tell files
      // from folders.
      if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        // Must come before the deletion, which a read-only file refuses. A refusal is not reported
        // here; it shows later as a folder that is not empty.
        if (clear_read_only) SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(path.c_str());
      } else if (name != L"." && name != L"..") {
        // Without the test for the dot entries, "." would recurse into the same folder without end
        // and ".." would climb out of the tree.
        DeleteTreeW(path, clear_read_only);
      }
    } while (FindNextFileW(search, &data));
    // Closed before the folder is removed, because on Windows an open search can keep its folder
    // from going away.
    FindClose(search);
  }
  // Results from deeper levels are dropped. Any item that stayed makes this call fail in turn, so
  // the outermost result still covers the whole tree.
  return RemoveDirectoryW(folder.c_str());
}

TEST_F(FoldersTest, CreateAndRemoveSingleFolders) {
  const std::string folder = Path("one");
  ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
  EXPECT_EQ(GetFileAttributesA(folder.c_str()), static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
  // Makes "one" a folder that is not empty, for the first removal below.
  std::ofstream(Path("one/file")) << "x";
  std::ofstream(Path("plain")) << "x";

  // A plain file blocks the name just as a folder does. Only one level is created, so a missing
  // parent is a path error.
  struct Case {
    const char* name;
    BOOL result;
    DWORD error;
  } creations[] = {
      {"one", FALSE, ERROR_ALREADY_EXISTS},
      {"plain", FALSE, ERROR_ALREADY_EXISTS},
      {"missing/two", FALSE, ERROR_PATH_NOT_FOUND},
  };
  for (const Case& c : creations) {
    SetLastError(0);
    EXPECT_EQ(CreateDirectoryW(WidePath(c.name).c_str(), nullptr), c.result) << c.name;
    EXPECT_EQ(GetLastError(), c.error) << c.name;
  }
  // An absent last name and an absent parent give different errors here, and a plain file is
  // refused as not being a folder.
  const Case removals[] = {
      {"one", FALSE, ERROR_DIR_NOT_EMPTY},
      {"plain", FALSE, ERROR_DIRECTORY},
      {"absent", FALSE, ERROR_FILE_NOT_FOUND},
      {"missing/two", FALSE, ERROR_PATH_NOT_FOUND},
  };
  for (const Case& c : removals) {
    SetLastError(0);
    EXPECT_EQ(RemoveDirectoryA(Path(c.name).c_str()), c.result) << c.name;
    EXPECT_EQ(GetLastError(), c.error) << c.name;
  }
  // With its only file gone, the folder that was refused above can be removed.
  ASSERT_TRUE(DeleteFileA(Path("one/file").c_str()));
  EXPECT_TRUE(RemoveDirectoryW(WidePath("one").c_str()));
  EXPECT_EQ(GetFileAttributesA(folder.c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(FoldersTest, ShCreateDirectoryExCreatesEveryLevel) {
  // The result is the error code itself, not a BOOL, so success is 0.
  EXPECT_EQ(SHCreateDirectoryExA(nullptr, Path("a/b/c").c_str(), nullptr), ERROR_SUCCESS);
  EXPECT_EQ(GetFileAttributesA(Path("a/b/c").c_str()), static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
  EXPECT_EQ(SHCreateDirectoryExA(nullptr, Path("a/b/c").c_str(), nullptr), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  // Doubled and trailing slashes add no levels, and "a" exists already, so only "x" and "y" are
  // new.
  EXPECT_EQ(SHCreateDirectoryExW(nullptr, WidePath("a//x/y/").c_str(), nullptr), ERROR_SUCCESS);
  EXPECT_EQ(GetFileAttributesA(Path("a/x/y").c_str()), static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));

  std::ofstream(Path("a/file")) << "x";
  // A level that is a plain file cannot hold a folder, so creation stops there.
  EXPECT_EQ(SHCreateDirectoryExA(nullptr, Path("a/file/deeper").c_str(), nullptr), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(SHCreateDirectoryExA(nullptr, "relative/folder", nullptr), ERROR_BAD_PATHNAME);
  // The refused relative path must not have left a folder below the current one.
  EXPECT_FALSE(std::filesystem::exists("relative"));
}

TEST_F(FoldersTest, ListingsReportDotEntriesFirstThenNamesInOrder) {
  std::ofstream(Path("b.txt")) << "12345";
  std::ofstream(Path("A.dat")) << "";
  std::ofstream(Path("noext")) << "";
  ASSERT_TRUE(CreateDirectoryA(Path("c").c_str(), nullptr));
  // "*.TXT" finds b.txt, so case is ignored, and "noext.*" finds a name that has no dot at all.
  struct Case {
    const char* pattern;
    std::vector<std::wstring> names;
    DWORD error;  // after the last entry, or of FindFirstFileW
  } cases[] = {
      {"*", {L".", L"..", L"A.dat", L"b.txt", L"c", L"noext"}, ERROR_NO_MORE_FILES},
      {"*.*", {L".", L"..", L"A.dat", L"b.txt", L"c", L"noext"}, ERROR_NO_MORE_FILES},
      {"*.TXT", {L"b.txt"}, ERROR_NO_MORE_FILES},
      {"?.dat", {L"A.dat"}, ERROR_NO_MORE_FILES},
      {"noext.*", {L"noext"}, ERROR_NO_MORE_FILES},
      {"b.txt", {L"b.txt"}, ERROR_NO_MORE_FILES},
      {"*.zip", {}, ERROR_FILE_NOT_FOUND},
      {"", {}, ERROR_FILE_NOT_FOUND},
  };
  for (const Case& c : cases) {
    DWORD error = 0;
    EXPECT_EQ(List(WidePath(c.pattern), &error), c.names) << c.pattern;
    EXPECT_EQ(error, c.error) << c.pattern;
  }
  DWORD error = 0;
  // A missing folder gives a path error, unlike a pattern without a match in an existing folder.
  EXPECT_TRUE(List(WidePath("absent/*"), &error).empty());
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_PATH_NOT_FOUND));

  WIN32_FIND_DATAW data;
  HANDLE search = FindFirstFileW(WidePath("b.txt").c_str(), &data);
  ASSERT_NE(search, INVALID_HANDLE_VALUE);
  EXPECT_EQ(data.dwFileAttributes, static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE));
  EXPECT_EQ(data.nFileSizeLow, 5u);
  EXPECT_EQ(data.cAlternateFileName[0], L'\0');
  // The refusal must also leave the search open, since the FindClose after it has to succeed.
  EXPECT_FALSE(CloseHandle(search));  // search handles close with FindClose only
  EXPECT_TRUE(FindClose(search));
  EXPECT_FALSE(FindClose(search));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

  // Without a wildcard the folder itself is reported, not what it holds.
  search = FindFirstFileW(WidePath("c").c_str(), &data);
  ASSERT_NE(search, INVALID_HANDLE_VALUE);
  EXPECT_EQ(data.dwFileAttributes, static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
  FindClose(search);
}

TEST_F(FoldersTest, TreeWithReadOnlyFilesIsDeletedOnceTheAttributeIsCleared) {
  ASSERT_EQ(SHCreateDirectoryExA(nullptr, Path("tree/sub/deeper").c_str(), nullptr), ERROR_SUCCESS);
  // One ordinary file and two read-only ones at different depths, so clearing the attribute has to
  // reach through the recursion.
  const char* files[] = {"tree/top", "tree/sub/locked", "tree/sub/deeper/locked"};
  for (const char* name : files) {
    HANDLE file =
        CreateFileA(Path(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << name;
    CloseHandle(file);
  }
  ASSERT_TRUE(SetFileAttributesA(Path("tree/sub/locked").c_str(), FILE_ATTRIBUTE_READONLY));
  ASSERT_TRUE(SetFileAttributesA(Path("tree/sub/deeper/locked").c_str(), FILE_ATTRIBUTE_READONLY));

  // Read-only files stay, so their folders are not empty and the tree's root stays too.
  SetLastError(0);
  EXPECT_FALSE(DeleteTreeW(WidePath("tree"), false));
  // Removing the root folder is the last call DeleteTreeW makes, so the error left behind is that
  // of the root.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIR_NOT_EMPTY));
  // The ordinary file goes even though the whole deletion fails: a failed run leaves a partly
  // deleted tree.
  EXPECT_FALSE(std::filesystem::exists(Path("tree/top")));
  EXPECT_TRUE(std::filesystem::exists(Path("tree/sub/deeper/locked")));

  // Works on what the failed run left and finishes it.
  EXPECT_TRUE(DeleteTreeW(WidePath("tree"), true));
  EXPECT_FALSE(std::filesystem::exists(Path("tree")));
}

}  // namespace
