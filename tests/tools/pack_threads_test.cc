// pack --threads: the same archive for one thread and for eight, which extracts; counts out of
// range are usage errors.
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tool_runner.h"

namespace kvtool_test {
namespace {

// Text of about 1.5 MiB: a dozen of the compressor's blocks.
std::string Text() {
  static const char* words[] = {"archive ", "signed ", "file\n", "section ", "block ", "zlib "};
  std::mt19937 random(5);
  std::string text;
  while (text.size() < 1536 * 1024) text += words[random() % 6];
  return text;
}

TEST(PackThreads, AnyThreadCountWritesTheSameArchive) {
  ToolSandbox sandbox;
  ASSERT_EQ(sandbox.Run({"keygen", "alice", "--bits", "1024"}).status, 0);
  const std::string text = Text();
  WriteFile(sandbox.Path("big.txt"), text);
  // Signed only: nothing random goes into the archive, so equal counts must give equal bytes.
  const Result one = sandbox.Run({"pack", "one.kva", "big.txt", "--sign", "alice", "-z", "--threads", "1"});
  ASSERT_EQ(one.status, 0) << Show(one);
  const Result eight = sandbox.Run({"pack", "eight.kva", "big.txt", "--sign", "alice", "-z", "-j", "8"});
  ASSERT_EQ(eight.status, 0) << Show(eight);
  const Result every = sandbox.Run({"pack", "every.kva", "big.txt", "--sign", "alice", "-z"});
  ASSERT_EQ(every.status, 0) << Show(every);
  const std::string archive = ReadFile(sandbox.Path("one.kva"));
  EXPECT_TRUE(archive == ReadFile(sandbox.Path("eight.kva")));
  EXPECT_TRUE(archive == ReadFile(sandbox.Path("every.kva")));
  EXPECT_LT(archive.size(), text.size() / 2);  // it was compressed

  fs::create_directory(sandbox.Path("out"));
  const Result extracted = sandbox.Run({"extract", "eight.kva", "-C", "out"});
  ASSERT_EQ(extracted.status, 0) << Show(extracted);
  EXPECT_TRUE(ReadFile(sandbox.Path("out") / "big.txt") == text);
}

TEST(PackThreads, RefusesCountsOutOfRange) {
  ToolSandbox sandbox;
  WriteFile(sandbox.Path("a.txt"), "a");
  for (const char* count : {"65", "-1", "two", ""}) {
    const Result r = sandbox.Run({"pack", "a.kva", "a.txt", "--sign", "alice", "--threads", count});
    EXPECT_EQ(r.status, 2) << count << "\n" << Show(r);
    EXPECT_NE(r.err.find("--threads takes a number from 0 to 64"), std::string::npos) << Show(r);
    EXPECT_FALSE(fs::exists(sandbox.Path("a.kva")));
  }
}

}  // namespace
}  // namespace kvtool_test
