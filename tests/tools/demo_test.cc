// demo as a user runs it: exit status 0, the summary, every file verified, the archives left in
// DIR, and nothing left behind in the temporary folder or the user's store.
#include <stdlib.h>

#include <string>

#include <gtest/gtest.h>

#include "tool_runner.h"

namespace kvtool_test {
namespace {

// Runs the demo command as a child of the test and judges its printed lines, its archives and what
// it leaves behind. The fixture points TMPDIR at a folder inside the sandbox before each run and
// restores it afterwards, so temporary folders can be inspected. CountLinesEndingWith turns the
// output into numbers: it counts whole lines by their ending, whatever file name or padding comes
// before it.
size_t CountLinesEndingWith(const std::string& text, const std::string& ending) {
  size_t count = 0, start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // A last line without a newline still counts; start then moves past the end of the text and
    // the loop stops.
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    // The length test comes first because the subtraction would wrap around on a line shorter than
    // the ending.
    if (line.size() >= ending.size() && line.compare(line.size() - ending.size(), ending.size(), ending) == 0) {
      ++count;
    }
    start = end + 1;
  }
  return count;
}

// The demo's temporary folders go below the sandbox, so the test can see what it leaves there.
class Demo : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(sandbox_.Path("tmp"));
    const char* old = getenv("TMPDIR");
    // The value is copied before setenv runs, since the pointer from getenv may no longer be valid
    // after the variable changes.
    if (old != nullptr) saved_tmpdir_ = old;
    // Kept apart from the saved text so that TearDown can tell a variable that was unset from one
    // that was set but empty.
    had_tmpdir_ = old != nullptr;
    setenv("TMPDIR", sandbox_.Path("tmp").c_str(), 1);
  }
  void TearDown() override {
    if (had_tmpdir_) {
      setenv("TMPDIR", saved_tmpdir_.c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
  }

  ToolSandbox sandbox_;
  std::string saved_tmpdir_;
  bool had_tmpdir_ = false;
};

TEST_F(Demo, EveryFileRoundTripsAndVerifiesAndOnlyTheArchivesRemain) {
  // The test does not create the folder archives; the demo has to do that itself.
  Result run = sandbox_.Run({"demo", "archives"});
  ASSERT_EQ(run.status, 0) << Show(run);
  EXPECT_EQ(run.err, "");
  // Three files, each through extract, extract --stream and verify, in every mode.
  EXPECT_EQ(CountLinesEndingWith(run.out, ": not encrypted, verified (signer CN=demo-originator)"), 9u) << run.out;
  EXPECT_EQ(CountLinesEndingWith(run.out, ": decrypted, not signed"), 9u) << run.out;
  EXPECT_EQ(CountLinesEndingWith(run.out, ": decrypted, verified (signer CN=demo-originator)"), 9u) << run.out;
  for (const char* row : {"demo-signed.kva", "demo-encrypted.kva", "demo-both.kva"}) {
    EXPECT_NE(run.out.find(" " + std::string(row) + " "), std::string::npos) << "summary row " << row;
    EXPECT_TRUE(fs::is_regular_file(sandbox_.Path("archives") / row)) << row;
  }
  // One matching row for each of the three archives; the column spacing is part of the match.
  EXPECT_EQ(CountLinesEndingWith(run.out, "ok    ok    ok       ok                ok      3+3 of 6"), 3u) << run.out;
  EXPECT_NE(run.out.find("Every file round-tripped and verified.\nThe archives are in " +
                         sandbox_.Path("archives").string() + "\n"),
            std::string::npos)
      << run.out;
  EXPECT_TRUE(fs::is_empty(sandbox_.Path("tmp"))) << "the throw-away store and files must be removed";
  EXPECT_FALSE(fs::exists(sandbox_.DefaultStore())) << "the demo must not touch the user's store";
}

TEST_F(Demo, WithoutDirLeavesTheArchivesInANewTemporaryFolder) {
  Result run = sandbox_.Run({"demo"});
  ASSERT_EQ(run.status, 0) << Show(run);
  const std::string said = "The archives are in ";
  size_t at = run.out.rfind(said);
  ASSERT_NE(at, std::string::npos) << run.out;
  // Takes the text after the phrase up to the end, less one character for the final newline. This
  // relies on the path being the last thing printed, which is also why the phrase is searched from
  // the back.
  fs::path folder = run.out.substr(at + said.size(), run.out.size() - at - said.size() - 1);
  EXPECT_EQ(folder.parent_path(), sandbox_.Path("tmp"));
  EXPECT_TRUE(fs::is_regular_file(folder / "demo-both.kva")) << folder;
  size_t entries = 0;
  // Only folders are counted: the one that holds the archives may stay, a second one would be a
  // working folder left behind.
  for (const auto& entry : fs::directory_iterator(sandbox_.Path("tmp"))) entries += entry.is_directory() ? 1 : 0;
  EXPECT_EQ(entries, 1u) << "only the archives' folder stays";
}

TEST_F(Demo, UsageErrorsExitWithTwo) {
  Result run = sandbox_.Run({"demo", "one", "two"});
  EXPECT_EQ(run.status, 2) << Show(run);
  EXPECT_NE(run.err.find("too many arguments"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace kvtool_test
