// The archive's flushes while it grows: one is asked for each time the bytes written pass a
// multiple of kEveryBytes, every one asked for runs before Stop returns, and the first failure is
// what Stop reports (a handle opened for reading only cannot be flushed).
#include "encode/archive_writeback.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "../support/scratch_folder.h"
#include "base/win.h"

namespace kv {
namespace {

constexpr uint64_t kEvery = ArchiveWriteback::kEveryBytes;

struct Case {
  const char* name;
  bool writable;
  bool started;
  std::vector<uint64_t> writes;
  DWORD stopped;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const Case kCases[] = {
    {"FlushesOfAWritableFileSucceed", true, true, {kEvery, kEvery / 2, kEvery / 2, 5}, 0},
    {"NoFlushBelowTheFirstStep", false, true, {kEvery - 1}, 0},
    {"TheStepReachedInPiecesFlushes", false, true, {kEvery - 1, 1}, static_cast<DWORD>(ERROR_ACCESS_DENIED)},
    {"ManyStepsAtOnceFlush", false, true, {3 * kEvery + 7}, static_cast<DWORD>(ERROR_ACCESS_DENIED)},
    {"NothingRunsUnlessStarted", false, false, {2 * kEvery}, 0},
};

class ArchiveWritebackTest : public ::testing::TestWithParam<Case> {};

TEST_P(ArchiveWritebackTest, StopReportsTheFlushesAskedFor) {
  const Case& c = GetParam();
  kvtest::ScratchFolder scratch;
  ASSERT_TRUE(scratch.ok());
  const std::string path = (scratch.path() / "archive").string();
  std::ofstream(path, std::ios::binary) << "some archive bytes";
  HANDLE file = CreateFileA(path.c_str(), c.writable ? GENERIC_WRITE : GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  {
    ArchiveWriteback writeback(file);
    if (c.started) {
      ASSERT_TRUE(writeback.Start());
    }
    for (uint64_t n : c.writes) writeback.Wrote(n);
    EXPECT_EQ(writeback.Stop(), c.stopped);
    // Stopped once, it says the same again.
    EXPECT_EQ(writeback.Stop(), c.stopped);
  }
  CloseHandle(file);
}

INSTANTIATE_TEST_SUITE_P(Cases, ArchiveWritebackTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kv
