// A pack whose archive cannot be written names the library's reason and leaves nothing behind.
// The failure is a real write failure: the tool may not write files beyond a size that the
// archive passes and the protected body within it does not.
#include <signal.h>
#include <sys/resource.h>

#include <string>

#include <gtest/gtest.h>

#include "tool_runner.h"

namespace kvtool_test {
namespace {

constexpr size_t kSourceBytes = 100000;

TEST(PackFailure, AWriteFailureNamesItsCodeAndLeavesNoArchive) {
  ToolSandbox sandbox;
  ASSERT_EQ(sandbox.Run({"keygen", "alice", "--bits", "1024"}).status, 0);
  WriteFile(sandbox.Path("big.bin"), std::string(kSourceBytes, 'b'));

  // The tool inherits the limit, and the ignored signal, so its write fails with EFBIG.
  struct rlimit saved {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct rlimit lowered = saved;
  lowered.rlim_cur = kSourceBytes + 64;
  const sighandler_t previous = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lowered), 0);
  Result packed = sandbox.Run({"pack", "big.kva", "big.bin", "--sign", "alice"});
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, previous);

  EXPECT_EQ(packed.status, 1) << Show(packed);
  EXPECT_NE(packed.err.find("big.kva: writing the archive failed: 223"), std::string::npos) << Show(packed);
  EXPECT_NE(packed.err.find("no archive was written"), std::string::npos) << Show(packed);
  EXPECT_EQ(packed.err.find("gave no code"), std::string::npos) << Show(packed);
  for (const auto& entry : fs::directory_iterator(sandbox.root())) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name == "big.bin" || name == "store" || name == "home" || name == ".stdout" || name == ".stderr")
        << name;
  }
}

}  // namespace
}  // namespace kvtool_test
