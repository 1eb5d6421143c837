// The encoder's worker as the caller's thread meets it: progress while it runs, a cancel through
// the status call, and a release while it runs, which must wait for it.
#include <filesystem>

#include "encode_test_support.h"

namespace {

using kvtest::Identity;

constexpr size_t kLarge = 3u << 20;

class EncodeThreadsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { identity_ = new Identity("threads", 1024); }
  static void TearDownTestSuite() { delete identity_; }
  void SetUp() override {
    folder_ = kvtest::WorkFolder(::testing::UnitTest::GetInstance()->current_test_info()->name());
    for (int i = 0; i < 3; ++i) {
      files_.push_back(folder_ + "/large" + std::to_string(i) + ".bin");
      kvtest::WriteFile(files_.back(), kvtest::Content(kLarge, static_cast<uint32_t>(i)));
    }
  }
  // A running encoder of the three large files in the signed-and-encrypted mode.
  HANDLE StartEncoder(const std::string& archive) {
    keys_ = std::make_unique<kvtest::KeyMaterial>(identity_, identity_, CALG_AES_256, 256,
                                                  std::vector<const Identity*>{identity_});
    const EncoderSettings settings = {0, KVARCHIVE_MODE_SIGNED_AND_ENCRYPTED, 1, 1};
    HANDLE encoder = KVArchiveEncoderCreate(&settings, keys_->For(KVARCHIVE_MODE_SIGNED_AND_ENCRYPTED));
    for (const std::string& f : files_) EXPECT_TRUE(KVArchiveAddFileToEncoder(encoder, f.c_str()));
    EXPECT_TRUE(KVArchiveEncodeToFile(encoder, archive.c_str()));
    return encoder;
  }
  // The encoder's temporary folders are all gone.
  static bool TemporaryFolderEmpty() { return std::filesystem::is_empty(kvtest::TempFolder()); }
  // A stopped archive is never seen: the path holds the complete archive (the worker finished
  // first) or nothing, and no temporary archive is left beside it.
  static bool CompleteOrAbsent(const std::string& path) {
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(path).parent_path())) {
      if (entry.path().filename().string().rfind(".", 0) == 0) return false;
    }
    if (!std::filesystem::exists(path)) return true;
    const std::string archive = kvtest::ReadFile(path);
    kvtest::ArchiveView view;
    return kvtest::WalkArchive(archive, true, view) && view.ended;
  }

  static Identity* identity_;
  std::string folder_;
  std::vector<std::string> files_;
  std::unique_ptr<kvtest::KeyMaterial> keys_;
};

Identity* EncodeThreadsTest::identity_ = nullptr;

TEST_F(EncodeThreadsTest, OverallProgressGrowsToCompletion) {
  const std::string archive = folder_ + "/progress.kva";
  HANDLE encoder = StartEncoder(archive);
  const kvtest::EncodeOutcome outcome = kvtest::WaitForEnd(encoder);
  EXPECT_EQ(outcome.state, KVARCHIVE_ENCODER_DONE);
  for (size_t i = 1; i < outcome.totals.size(); ++i) EXPECT_LE(outcome.totals[i - 1], outcome.totals[i]) << i;
  EXPECT_EQ(outcome.lastCurrent, 100);
  EXPECT_EQ(outcome.lastTotal, 100);
  EXPECT_EQ(outcome.lastIndex, 2);
  EXPECT_TRUE(TemporaryFolderEmpty());
  EXPECT_TRUE(KVArchiveEncoderRelease(encoder));
  kvtest::ArchiveView view;
  ASSERT_TRUE(kvtest::WalkArchive(kvtest::ReadFile(archive), true, view));
  EXPECT_EQ(view.sections.size(), 3u);
  EXPECT_TRUE(view.ended);
}

// A status call with the cancel flag returns once the worker has ended: cancelled with no archive
// left, or done with the complete archive when the last file was finished first.
TEST_F(EncodeThreadsTest, CancelThroughTheStatusWaitsForTheWorker) {
  const std::string archive = folder_ + "/cancel.kva";
  HANDLE encoder = StartEncoder(archive);
  WORD current = 0, index = 0, total = 0;
  const DWORD state = KVArchiveGetEncodeStatus(encoder, 1, &current, &index, &total);
  ASSERT_TRUE(state == KVARCHIVE_ENCODER_CANCELLED || state == KVARCHIVE_ENCODER_DONE) << state;
  EXPECT_TRUE(TemporaryFolderEmpty());
  EXPECT_EQ(KVArchiveGetEncodeStatus(encoder, 0, &current, &index, &total), state);
  EXPECT_TRUE(CompleteOrAbsent(archive));
  EXPECT_EQ(std::filesystem::exists(archive), state == KVARCHIVE_ENCODER_DONE);
  EXPECT_TRUE(KVArchiveEncoderRelease(encoder));
}

// Releasing a running encoder stops its worker and waits for it: when the release returns, the
// worker has removed its temporary folder and no longer writes the archive.
TEST_F(EncodeThreadsTest, ReleaseOfARunningEncoderWaitsForTheWorker) {
  const std::string archive = folder_ + "/released.kva";
  HANDLE encoder = StartEncoder(archive);
  EXPECT_TRUE(KVArchiveEncoderRelease(encoder));
  EXPECT_TRUE(TemporaryFolderEmpty());
  EXPECT_TRUE(CompleteOrAbsent(archive));
  // The handle is gone with the encoder.
  WORD current = 0, index = 0, total = 0;
  EXPECT_EQ(KVArchiveGetEncodeStatus(encoder, 0, &current, &index, &total), KVARCHIVE_STATE_INVALID_HANDLE);
}

[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new kvtest::EncodeEnvironment);

}  // namespace
