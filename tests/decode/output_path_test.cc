// Stored names made safe for the disk: the same folders and file name on Linux and on Windows,
// whatever the archive holds.
#include "decode/output_path.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "base/win.h"

namespace kv {
namespace {

struct NameCase {
  const char* stored;
  const char* folder;  // components joined with '/' (the native separator on disk); null: refused
  const char* name;
};

// The folder in the test's spelling: '/' after each component.
std::string Spelled(const LocalString& folder) {
  std::string text = folder.Get() != nullptr ? folder.Get() : "";
  for (char& c : text) {
    if (c == kPathSeparator) c = '/';
  }
  return text;
}

void PrintTo(const NameCase& c, std::ostream* out) { *out << '"' << c.stored << '"'; }

class SafeNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(SafeNames, AreTheSameOnEverySystem) {
  const NameCase c = GetParam();
  LocalString folder;
  LocalString name;
  const int split = SplitStoredName(c.stored, folder, name);
  if (c.folder == nullptr) {
    EXPECT_EQ(split, 0);
    EXPECT_STREQ(folder.Get(), "");
    EXPECT_STREQ(name.Get(), "");
    return;
  }
  ASSERT_EQ(split, 1);
  EXPECT_EQ(Spelled(folder), c.folder);
  EXPECT_STREQ(name.Get(), c.name);
}

INSTANTIATE_TEST_SUITE_P(
    Names, SafeNames,
    ::testing::Values(
        // Climbing out and absolute names.
        NameCase{"a.txt", "", "a.txt"}, NameCase{"docs\\a.txt", "docs/", "a.txt"},
        NameCase{"..\\..\\evil.txt", "", "evil.txt"}, NameCase{"/etc/passwd", "etc/", "passwd"},
        NameCase{"C:\\Windows\\x.dll", "Windows/", "x.dll"}, NameCase{"C:x.dll", "", "x.dll"},
        NameCase{"\\\\server\\share\\f.txt", "server/share/", "f.txt"}, NameCase{"..", nullptr, nullptr},
        NameCase{"docs/", nullptr, nullptr}, NameCase{"", nullptr, nullptr},
        // Device names, with any extension and in any case, folders too.
        NameCase{"CON", "", "_CON"}, NameCase{"nul.txt", "", "_nul.txt"}, NameCase{"Aux.tar.gz", "", "_Aux.tar.gz"},
        NameCase{"prn", "", "_prn"}, NameCase{"COM1.log", "", "_COM1.log"}, NameCase{"lpt9", "", "_lpt9"},
        NameCase{"com0", "", "_com0"}, NameCase{"CONIN$", "", "_CONIN$"}, NameCase{"conout$.x", "", "_conout$.x"},
        NameCase{"COM\xC2\xB9", "", "_COM\xC2\xB9"}, NameCase{"nul .txt", "", "_nul .txt"},
        NameCase{"con/a.txt", "_con/", "a.txt"}, NameCase{"docs\\LPT3.\\x", "docs/_LPT3/", "x"},
        NameCase{"CON.", "", "_CON"},
        // Not devices: longer or shorter names, other digits, a device word inside a name.
        NameCase{"CONSOLE", "", "CONSOLE"}, NameCase{"COM10", "", "COM10"}, NameCase{"COM", "", "COM"},
        NameCase{"LPT", "", "LPT"}, NameCase{"xcon", "", "xcon"}, NameCase{"a.con", "", "a.con"},
        NameCase{"COMx", "", "COMx"}, NameCase{"_nul", "", "_nul"},
        // Streams and the characters Windows refuses.
        NameCase{"a.txt:hidden", "", "a.txt_hidden"}, NameCase{"a.txt::$DATA", "", "a.txt__$DATA"},
        NameCase{"d:x/b:c", "x/", "b_c"}, NameCase{"x/d:y/f", "x/d_y/", "f"},
        NameCase{"<a>\"b\"|c?*.txt", "", "_a__b__c__.txt"}, NameCase{"tab\there", "", "tab_here"},
        NameCase{"bell\x07/x\x7f", "bell_/", "x_"},
        // Trailing dots and spaces go; what is only dots and spaces names nothing.
        NameCase{"a.txt.", "", "a.txt"}, NameCase{"a.txt . .", "", "a.txt"}, NameCase{"name ", "", "name"},
        NameCase{"docs./a", "docs/", "a"}, NameCase{"docs  \\a", "docs/", "a"}, NameCase{".hidden", "", ".hidden"},
        NameCase{" lead", "", " lead"}, NameCase{"... /a", "", "a"}, NameCase{".. /evil", "", "evil"},
        NameCase{"x/.. /../y", "x/", "y"}, NameCase{"...", nullptr, nullptr}, NameCase{"docs/. .", nullptr, nullptr},
        NameCase{"a/ ", nullptr, nullptr}, NameCase{"?", "", "_"}, NameCase{"ab:", "", "ab_"},
        NameCase{"a:", nullptr, nullptr}));

}  // namespace
}  // namespace kv
