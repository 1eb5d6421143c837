// _splitpath_s and _wsplitpath_s: parts at '/', no drives, and the buffer rules.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "kvarchiv/platform.h"

namespace {

// A path and the parts it must split into, shared by the narrow and wide tests so that both
// functions are held to the same results. The directory keeps its closing '/' and the extension
// its dot. The extension starts at the last dot after the last '/': "archive.tar.gz" gives
// "archive.tar" and ".gz", while the dot in "/folder.d/noext" does not count.
struct SplitCase {
  const char* path;
  const char* dir;
  const char* fname;
  const char* ext;
};

const SplitCase kCases[] = {
    {"/home/user/report.txt", "/home/user/", "report", ".txt"},
    {"archive.tar.gz", "", "archive.tar", ".gz"},
    {"/folder.d/noext", "/folder.d/", "noext", ""},
    {"/trailing/", "/trailing/", "", ""},
    {".profile", "", "", ".profile"},
    {"a\\b.c", "", "a\\b", ".c"},  // a backslash is part of a name here
    {"", "", "", ""},
    {"/", "/", "", ""},
};

TEST(SplitPathTest, NarrowPartsWithEmptyDrive) {
  for (const SplitCase& c : kCases) {
    // The drive starts as "x" so that an empty result proves the function wrote to it.
    char drive[_MAX_DRIVE] = "x", dir[_MAX_DIR], fname[_MAX_FNAME], ext[_MAX_EXT];
    ASSERT_EQ(_splitpath_s(c.path, drive, sizeof(drive), dir, sizeof(dir), fname, sizeof(fname), ext, sizeof(ext)), 0)
        << c.path;
    EXPECT_STREQ(drive, "") << c.path;
    EXPECT_STREQ(dir, c.dir) << c.path;
    EXPECT_STREQ(fname, c.fname) << c.path;
    EXPECT_STREQ(ext, c.ext) << c.path;
  }
}

TEST(SplitPathTest, WidePartsMatchTheNarrowOnes) {
  // Widens char by char without decoding, which is enough because the table holds ASCII text.
  auto widen = [](const char* text) { return std::wstring(text, text + std::char_traits<char>::length(text)); };
  for (const SplitCase& c : kCases) {
    wchar_t drive[_MAX_DRIVE] = L"x", dir[_MAX_DIR], fname[_MAX_FNAME], ext[_MAX_EXT];
    // Sizes here count wide characters, not bytes, so sizeof would overstate the buffers.
    ASSERT_EQ(_wsplitpath_s(widen(c.path).c_str(), drive, _MAX_DRIVE, dir, _MAX_DIR, fname, _MAX_FNAME, ext, _MAX_EXT),
              0);
    EXPECT_EQ(std::wstring(drive), L"");
    EXPECT_EQ(std::wstring(dir), widen(c.dir)) << c.path;
    EXPECT_EQ(std::wstring(fname), widen(c.fname)) << c.path;
    EXPECT_EQ(std::wstring(ext), widen(c.ext)) << c.path;
  }
}

TEST(SplitPathTest, OptionalPartsAndBufferRules) {
  char fname[8] = "x", ext[8] = "x", dir[4] = "x";
  // A null buffer with size 0 skips that part.
  EXPECT_EQ(_splitpath_s("/a/name.ext", nullptr, 0, nullptr, 0, fname, sizeof(fname), nullptr, 0), 0);
  EXPECT_STREQ(fname, "name");

  errno = 0;
  // "/long/" needs 7 chars with its terminator. "name" and ".ext" would fit in their 8, but one
  // part that is too long fails the whole call.
  EXPECT_EQ(_splitpath_s("/long/name.ext", nullptr, 0, dir, sizeof(dir), fname, sizeof(fname), ext, sizeof(ext)),
            ERANGE);  // "/long/" does not fit in 4
  EXPECT_EQ(errno, ERANGE);
  EXPECT_STREQ(dir, "");
  EXPECT_STREQ(fname, "");  // every part is emptied
  EXPECT_STREQ(ext, "");

  EXPECT_EQ(_splitpath_s(nullptr, nullptr, 0, dir, sizeof(dir), nullptr, 0, nullptr, 0), EINVAL);
  // A buffer and its size must agree: null with size 3 is refused here, and a real buffer with
  // size 0 on the next line.
  EXPECT_EQ(_splitpath_s("/a", nullptr, 3, nullptr, 0, nullptr, 0, nullptr, 0), EINVAL);
  EXPECT_EQ(_splitpath_s("/a", nullptr, 0, dir, 0, nullptr, 0, nullptr, 0), EINVAL);
  EXPECT_EQ(errno, EINVAL);
}

}  // namespace
