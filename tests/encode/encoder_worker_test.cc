// The worker's temporary folder as it is while the worker protects a file: one folder private to
// the user, holding the one body file every source is protected into, gone when the worker ends.
#include <algorithm>
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <mutex>

#include "../integration/encode_test_support.h"
#include "encode/archive_encoder.h"
#include "kvlog64.h"

namespace {

namespace fs = std::filesystem;

[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new kvtest::EncodeEnvironment);

// What the temporary folder held each time a file's protection started.
struct FolderSnapshots {
  std::mutex mutex;
  std::vector<std::vector<std::pair<std::string, fs::perms>>> seen;
};

void SnapshotSink(const KVLogRecord* record, void* context) {
  if (record->message != 86 || record->text == nullptr || std::strcmp(record->text, "File::StartProtect") != 0) return;
  auto* snapshots = static_cast<FolderSnapshots*>(context);
  std::vector<std::pair<std::string, fs::perms>> entries;
  for (const auto& e : fs::recursive_directory_iterator(kvtest::TempFolder()))
    entries.emplace_back(fs::relative(e.path(), kvtest::TempFolder()).string(), e.status().permissions());
  std::lock_guard<std::mutex> lock(snapshots->mutex);
  snapshots->seen.push_back(entries);
}

TEST(EncoderWorkerTest, BodiesGoThroughOnePrivateFolderThatIsRemoved) {
  kvtest::Identity identity("worker", 1024);
  const std::string folder = kvtest::WorkFolder("worker");
  kvtest::KeyMaterial keys(nullptr, &identity, CALG_AES_128, 128, {});
  const EncoderSettings settings = {0, KVARCHIVE_MODE_ENCRYPTED, 1, 0};
  kv::ArchiveEncoder encoder(&settings, keys.For(KVARCHIVE_MODE_ENCRYPTED));
  for (int i = 0; i < 3; ++i) {
    const std::string path = folder + "/f" + std::to_string(i);
    kvtest::WriteFile(path, kvtest::Content(10000, i));
    ASSERT_TRUE(encoder.AddFile(path.c_str()));
  }
  FolderSnapshots snapshots;
  void* previousContext = nullptr;
  KVLogSink previous = KVLogGetSink(&previousContext);
  KVLogSetSink(&SnapshotSink, &snapshots);
  ASSERT_TRUE(encoder.EncodeToFile((folder + "/archive.kva").c_str()));
  WORD current = 0, index = 0, total = 0;
  DWORD state = KVARCHIVE_ENCODER_RUNNING;
  while (state == KVARCHIVE_ENCODER_RUNNING) state = encoder.GetStatus(0, &current, &index, &total);
  KVLogSetSink(previous, previousContext);
  EXPECT_EQ(state, KVARCHIVE_ENCODER_DONE);

  ASSERT_EQ(snapshots.seen.size(), 3u);
  const auto& first = snapshots.seen[0];
  ASSERT_EQ(first.size(), 3u);  // the folder, its lock file and its one body file
  EXPECT_EQ(first[0].second & fs::perms::all, fs::perms::owner_all);
  std::vector<std::string> inside = {first[1].first, first[2].first};
  std::sort(inside.begin(), inside.end());
  EXPECT_EQ(inside[1], first[0].first + "/kvowner.lock");
  EXPECT_EQ(inside[0].substr(0, first[0].first.size() + 3), first[0].first + "/kv");
  EXPECT_EQ(inside[0].substr(inside[0].size() - 4), ".tmp");
  for (const auto& later : snapshots.seen) EXPECT_EQ(later, first);
  EXPECT_TRUE(fs::is_empty(kvtest::TempFolder()));
}

// The encoder's writes are gathered and reach the files late; a write that fails there, in the
// body file or in the archive, must still end the run as failed. The limit is the archive's whole
// size (the run succeeds), one byte less, or less than the body alone.
TEST(EncoderWorkerTest, AnArchiveThatCannotBeWrittenWholeEndsFailed) {
  kvtest::Identity identity("limits", 1024);
  const std::string folder = kvtest::WorkFolder("limits");
  kvtest::KeyMaterial keys(nullptr, &identity, CALG_AES_128, 128, {});
  const EncoderSettings settings = {0, KVARCHIVE_MODE_ENCRYPTED, 0, 0};
  const std::string source = folder + "/source";
  auto run = [&](const std::string& archive, rlim_t limit) {
    kv::ArchiveEncoder encoder(&settings, keys.For(KVARCHIVE_MODE_ENCRYPTED));
    EXPECT_TRUE(encoder.AddFile(source.c_str()));
    rlimit previous{};
    getrlimit(RLIMIT_FSIZE, &previous);
    const sighandler_t previousSignal = signal(SIGXFSZ, SIG_IGN);
    rlimit limited = previous;
    limited.rlim_cur = limit;
    setrlimit(RLIMIT_FSIZE, &limited);
    DWORD state = KVARCHIVE_ENCODER_FAILED;
    if (encoder.EncodeToFile(archive.c_str())) {
      WORD current = 0, index = 0, total = 0;
      state = KVARCHIVE_ENCODER_RUNNING;
      while (state == KVARCHIVE_ENCODER_RUNNING) state = encoder.GetStatus(0, &current, &index, &total);
    }
    setrlimit(RLIMIT_FSIZE, &previous);
    signal(SIGXFSZ, previousSignal);
    return state;
  };
  kvtest::WriteFile(source, kvtest::Content(1000, 5));
  ASSERT_EQ(run(folder + "/whole.kva", RLIM_INFINITY), KVARCHIVE_ENCODER_DONE);
  const rlim_t size = fs::file_size(folder + "/whole.kva");
  struct Case {
    const char* name;
    size_t content;
    rlim_t limit;
    DWORD state;
  } cases[] = {
      {"the archive fits exactly", 1000, size, KVARCHIVE_ENCODER_DONE},
      {"one byte of the archive does not fit", 1000, size - 1, KVARCHIVE_ENCODER_FAILED},
      {"the body file does not fit", 100000, 50000, KVARCHIVE_ENCODER_FAILED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kvtest::WriteFile(source, kvtest::Content(c.content, 5));
    const std::string archive = folder + "/limited.kva";
    std::error_code ignored;
    fs::remove(archive, ignored);
    EXPECT_EQ(run(archive, c.limit), c.state);
    if (c.state == KVARCHIVE_ENCODER_DONE) {
      EXPECT_EQ(fs::file_size(archive), size);
    }
  }
}

}  // namespace
