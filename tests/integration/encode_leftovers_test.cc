// What a killed encoder leaves in the archive's folder, through the public interface: its hidden
// temporary archive stays until the next encoder writing into that folder, which removes it; the
// temporary archive of an encoder that still runs is never touched.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>

#include "encode_test_support.h"
#include "kvlog64.h"
#include "kvlog64_capture.h"

namespace {

namespace fs = std::filesystem;
using kvtest::Identity;

[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new kvtest::EncodeEnvironment);

constexpr EncoderSettings kSigned = {0, KVARCHIVE_MODE_SIGNED, 0, 0};

// The child's log sink: once the worker starts protecting a file (the temporary archive exists),
// it tells the parent and stops the worker there for good.
struct HoldContext {
  int ready;
};

void HoldAtStartProtect(const KVLogRecord* record, void* context) {
  if (record->message != 86 || record->text == nullptr || std::string(record->text) != "File::StartProtect") return;
  const char ok = 'y';
  if (write(static_cast<HoldContext*>(context)->ready, &ok, 1) != 1) _exit(3);
  for (;;) pause();
}

class EncodeLeftoversTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { identity_ = new Identity("leftovers", 1024); }
  static void TearDownTestSuite() { delete identity_; }
  void SetUp() override {
    folder_ = kvtest::WorkFolder(::testing::UnitTest::GetInstance()->current_test_info()->name());
    source_ = kvtest::WorkFolder("sources") + "/a.txt";
    kvtest::WriteFile(source_, kvtest::Content(100000, 11));
  }
  void TearDown() override {
    for (pid_t child : children_) {
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
    }
  }

  // The hidden names in the archive folder with their inode numbers.
  std::map<std::string, ino_t> Hidden() const {
    std::map<std::string, ino_t> names;
    for (const auto& entry : fs::directory_iterator(folder_)) {
      const std::string name = entry.path().filename().string();
      struct stat status;
      if (name[0] == '.' && lstat(entry.path().c_str(), &status) == 0) names[name] = status.st_ino;
    }
    return names;
  }

  // Starts a child process that encodes source_ into archive and holds its worker once the
  // temporary archive exists; returns when it is there.
  pid_t StartHeldEncoder(const std::string& archive) {
    kvtest::KeyMaterial keys(identity_, nullptr, 0, 0, {});
    int ready[2];
    EXPECT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    EXPECT_GE(child, 0);
    if (child == 0) {
      close(ready[0]);
      HoldContext hold{ready[1]};
      KVLogSetSink(&HoldAtStartProtect, &hold);
      HANDLE encoder = KVArchiveEncoderCreate(&kSigned, keys.For(KVARCHIVE_MODE_SIGNED));
      if (encoder == nullptr || !KVArchiveAddFileToEncoder(encoder, source_.c_str()) ||
          !KVArchiveEncodeToFile(encoder, archive.c_str())) {
        const char failed = 'n';
        if (write(ready[1], &failed, 1) != 1) _exit(4);
        _exit(2);
      }
      for (;;) pause();
    }
    children_.insert(child);
    close(ready[1]);
    char ok = 0;
    EXPECT_EQ(read(ready[0], &ok, 1), 1);
    close(ready[0]);
    EXPECT_EQ(ok, 'y');
    return child;
  }

  void Kill(pid_t child) {
    ASSERT_EQ(kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    children_.erase(child);
  }

  DWORD EncodeInto(const std::string& name) {
    kvtest::KeyMaterial keys(identity_, nullptr, 0, 0, {});
    return kvtest::Encode(kSigned, keys.For(KVARCHIVE_MODE_SIGNED), {source_}, folder_ + "/" + name).state;
  }

  static Identity* identity_;
  std::string folder_;
  std::string source_;
  std::set<pid_t> children_;
};

Identity* EncodeLeftoversTest::identity_ = nullptr;

TEST_F(EncodeLeftoversTest, TheNextEncoderRemovesAKilledEncodersTemporaryArchiveAndSparesALiveOne) {
  const pid_t live = StartHeldEncoder(folder_ + "/live.kva");
  const std::map<std::string, ino_t> liveOnly = Hidden();
  ASSERT_EQ(liveOnly.size(), 1u);
  const std::string held = liveOnly.begin()->first;
  EXPECT_EQ(held.rfind(".live.kva.kv", 0), 0u) << held;
  const std::string heldBytes = kvtest::ReadFile(folder_ + "/" + held);

  // A second encoder into the folder, killed while it writes: it cannot clean up, and its
  // temporary archive stays beside the live one's.
  const pid_t killed = StartHeldEncoder(folder_ + "/killed.kva");
  std::map<std::string, ino_t> both = Hidden();
  ASSERT_EQ(both.size(), 2u);
  ASSERT_NO_FATAL_FAILURE(Kill(killed));
  EXPECT_EQ(Hidden(), both);
  both.erase(held);
  ASSERT_EQ(both.size(), 1u);
  const std::string leftover = both.begin()->first;
  EXPECT_EQ(leftover.rfind(".killed.kva.kv", 0), 0u) << leftover;

  // The next encoder into the folder removes the dead writer's file and leaves the live one's as
  // it was: the same file, the same content.
  ASSERT_EQ(EncodeInto("next.kva"), KVARCHIVE_ENCODER_DONE);
  EXPECT_EQ(Hidden(), liveOnly);
  EXPECT_EQ(kvtest::ReadFile(folder_ + "/" + held), heldBytes);
  EXPECT_FALSE(fs::exists(folder_ + "/killed.kva"));
  EXPECT_FALSE(fs::exists(folder_ + "/live.kva"));
  EXPECT_TRUE(fs::exists(folder_ + "/next.kva"));

  // Once that writer is gone too, the encoder after it removes its file as well.
  ASSERT_NO_FATAL_FAILURE(Kill(live));
  ASSERT_EQ(EncodeInto("last.kva"), KVARCHIVE_ENCODER_DONE);
  EXPECT_TRUE(Hidden().empty());
}

// Only files named exactly as a temporary archive are taken, and only plain files: a user's
// hidden files, folders and links of that form, and near misses of the name stay.
TEST_F(EncodeLeftoversTest, OnlyUnlockedFilesOfTheTemporaryArchiveFormAreRemoved) {
  const std::string digits = "0123456789ABCDEF";
  const std::vector<std::string> taken = {
      ".old.kva.kv" + digits + ".tmp",
      "..kv" + digits + ".tmp",  // the form of an archive name too long to keep
  };
  const std::vector<std::string> kept = {
      ".old.kva.kv0123456789abcdef.tmp",    // digits in lower case
      ".old.kva.kv0123456789ABCDE.tmp",     // one digit short
      ".old.kva.kv0123456789ABCDEF0.tmp",   // one digit over
      ".old.kva.kv" + digits + ".new",      // not yet the temporary name
      ".old.kva.kv" + digits + ".tmp.bak",  // something after it
      "old.kva.kv" + digits + ".tmp",       // not hidden
      ".old.kva.xy" + digits + ".tmp",      // another mark
      ".notes",
  };
  for (const std::string& name : taken) kvtest::WriteFile(folder_ + "/" + name, "left over\n");
  for (const std::string& name : kept) kvtest::WriteFile(folder_ + "/" + name, "mine\n");
  const std::string folderLike = ".dir.kva.kv" + digits + ".tmp";
  fs::create_directory(folder_ + "/" + folderLike);
  const std::string target = kvtest::WorkFolder("targets") + "/target";
  kvtest::WriteFile(target, "the far end\n");
  const std::string linkLike = ".link.kva.kv" + digits + ".tmp";
  fs::create_symlink(target, folder_ + "/" + linkLike);
  const std::string fifoLike = ".fifo.kva.kv" + digits + ".tmp";
  ASSERT_EQ(mkfifo((folder_ + "/" + fifoLike).c_str(), 0600), 0);

  ASSERT_EQ(EncodeInto("new.kva"), KVARCHIVE_ENCODER_DONE);
  for (const std::string& name : taken) EXPECT_FALSE(fs::exists(folder_ + "/" + name)) << name;
  for (const std::string& name : kept) EXPECT_EQ(kvtest::ReadFile(folder_ + "/" + name), "mine\n") << name;
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(folder_ + "/" + folderLike)));
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(folder_ + "/" + linkLike)));
  EXPECT_EQ(kvtest::ReadFile(target), "the far end\n");
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(folder_ + "/" + fifoLike)));
}

}  // namespace
