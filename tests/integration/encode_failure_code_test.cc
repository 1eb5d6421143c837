// Why an encoding failed reaches the caller, through the public interface: the status call that
// reports the failed state leaves the worker's reason in the last error. The failure here is a
// real write failure: the process may not write files beyond a size, which the archive passes
// while the protected body within it does not.
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>

#include "encode_test_support.h"

namespace {

namespace fs = std::filesystem;
using kvtest::Identity;

[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new kvtest::EncodeEnvironment);

constexpr EncoderSettings kSigned = {0, KVARCHIVE_MODE_SIGNED, 0, 0};
// The source; the signed body holds it as it is, and the archive holds it with its headers.
constexpr size_t kSourceBytes = 100000;
// What the process may write to one file: the body fits, the archive does not.
constexpr rlim_t kFileLimit = kSourceBytes + 64;

// Lowers the process's file size limit for its life (writes beyond it fail rather than raise a
// signal), and puts it back.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    previous_ = signal(SIGXFSZ, SIG_IGN);
    struct rlimit lowered = saved_;
    lowered.rlim_cur = bytes;
    applied_ = setrlimit(RLIMIT_FSIZE, &lowered) == 0;
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, previous_);
  }
  bool applied() const { return applied_; }

 private:
  struct rlimit saved_ {};
  sighandler_t previous_ = SIG_DFL;
  bool applied_ = false;
};

class EncodeFailureCodeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { identity_ = new Identity("failure", 1024); }
  static void TearDownTestSuite() { delete identity_; }
  void SetUp() override {
    folder_ = kvtest::WorkFolder(::testing::UnitTest::GetInstance()->current_test_info()->name());
    source_ = folder_ + "/a.bin";
    kvtest::WriteFile(source_, kvtest::Content(kSourceBytes, 5));
  }
  static Identity* identity_;
  std::string folder_;
  std::string source_;
};

Identity* EncodeFailureCodeTest::identity_ = nullptr;

TEST_F(EncodeFailureCodeTest, TheFailedStateComesWithTheWorkersReason) {
  kvtest::KeyMaterial keys(identity_, nullptr, 0, 0, {});
  const std::string archive = folder_ + "/a.kva";
  HANDLE encoder = KVArchiveEncoderCreate(&kSigned, keys.For(KVARCHIVE_MODE_SIGNED));
  ASSERT_NE(encoder, nullptr);
  ASSERT_TRUE(KVArchiveAddFileToEncoder(encoder, source_.c_str()));
  DWORD state = KVARCHIVE_ENCODER_RUNNING;
  DWORD reason = 0;
  {
    FileSizeLimit limit(kFileLimit);
    ASSERT_TRUE(limit.applied());
    ASSERT_TRUE(KVArchiveEncodeToFile(encoder, archive.c_str()));
    WORD current = 0, index = 0, total = 0;
    while (state == KVARCHIVE_ENCODER_RUNNING) {
      SetLastError(0);
      state = KVArchiveGetEncodeStatus(encoder, 0, &current, &index, &total);
      reason = GetLastError();
    }
  }
  EXPECT_EQ(state, KVARCHIVE_ENCODER_FAILED);
  EXPECT_EQ(reason, static_cast<DWORD>(ERROR_FILE_TOO_LARGE));
  // Every later call that reports the state says why again.
  WORD current = 0, index = 0, total = 0;
  SetLastError(0);
  EXPECT_EQ(KVArchiveGetEncodeStatus(encoder, 0, &current, &index, &total), KVARCHIVE_ENCODER_FAILED);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_TOO_LARGE));
  EXPECT_TRUE(KVArchiveEncoderRelease(encoder));
  // Nothing of the failed archive is left: no archive, no temporary file.
  EXPECT_FALSE(fs::exists(archive));
  size_t names = 0;
  for (const auto& entry : fs::directory_iterator(folder_)) {
    ++names;
    EXPECT_EQ(entry.path().filename(), "a.bin");
  }
  EXPECT_EQ(names, 1u);
}

// A status call in any other state leaves the caller's last error alone.
TEST_F(EncodeFailureCodeTest, OtherStatesLeaveTheLastErrorAsItWas) {
  kvtest::KeyMaterial keys(identity_, nullptr, 0, 0, {});
  HANDLE encoder = KVArchiveEncoderCreate(&kSigned, keys.For(KVARCHIVE_MODE_SIGNED));
  ASSERT_NE(encoder, nullptr);
  ASSERT_TRUE(KVArchiveAddFileToEncoder(encoder, source_.c_str()));
  WORD current = 0, index = 0, total = 0;
  constexpr DWORD kCallersCode = 0x2A;
  SetLastError(kCallersCode);
  EXPECT_EQ(KVArchiveGetEncodeStatus(encoder, 0, &current, &index, &total), KVARCHIVE_ENCODER_CREATED);
  EXPECT_EQ(GetLastError(), kCallersCode);
  ASSERT_TRUE(KVArchiveEncodeToFile(encoder, (folder_ + "/a.kva").c_str()));
  ASSERT_EQ(kvtest::WaitForEnd(encoder).state, KVARCHIVE_ENCODER_DONE);
  SetLastError(kCallersCode);
  EXPECT_EQ(KVArchiveGetEncodeStatus(encoder, 0, &current, &index, &total), KVARCHIVE_ENCODER_DONE);
  EXPECT_EQ(GetLastError(), kCallersCode);
  EXPECT_TRUE(KVArchiveEncoderRelease(encoder));
}

}  // namespace
