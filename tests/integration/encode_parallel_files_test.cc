// The files of one archive protected side by side (KVARCHIV_THREADS above 1): many small files
// with a big one among them come out the same for one thread and for eight, for both decoders; a
// signed-only archive is the same byte for byte, also when the files fill the memory window; the
// progress never goes back; a cancel leaves nothing; and a failing signature or key wrap on any
// thread fails the archive with its code.
#include <stdlib.h>

#include <filesystem>
#include <set>

#include "kvarchiv/platform_testing.h"
#include "../support/environment.h"
#include "round_trip_support.h"
#include "stream_test_support.h"

namespace kvtest {
namespace {

struct Identities {
  Identity signer{"pf-signer", 1024};
  Identity originator{"pf-originator", 1024};
  Identity recipient{"pf-recipient", 1024};
};
Identities& Ids() {
  static Identities ids;
  return ids;
}

using kvtest::ThreadSetting;

// count small files of sizes 0 to a few KiB, with one of 3 MiB, one just above the largest made
// ahead and one of exactly that size among them.
std::vector<std::string> SmallFiles(const std::string& folder, size_t count, uint32_t seed) {
  std::vector<size_t> sizes;
  for (size_t i = 0; i < count; ++i) sizes.push_back((i * 977) % 5000);
  if (count > 20) {
    sizes[count / 3] = 3u << 20;
    sizes[count / 4] = (512u << 10) + 1;
    sizes[count / 2] = 512u << 10;
  }
  return MakeSources(folder, sizes, seed);
}

std::vector<std::string> Contents(const std::vector<std::string>& files) {
  std::vector<std::string> contents;
  for (const std::string& f : files) contents.push_back(ReadFile(f));
  return contents;
}

// The sections' lines, information blocks and header lines that carry no session key, IV,
// wrapped key or encrypted signature: what must not differ between two encodings of one mode.
struct Structure {
  std::vector<std::string> infos;
  std::vector<uint32_t> bodyLengths;
  bool ended = false;
};

Structure StructureOf(const std::string& path, bool armoured) {
  ArchiveView view;
  EXPECT_TRUE(WalkArchive(ReadFile(path), armoured, view));
  Structure s;
  s.ended = view.ended;
  for (const SectionView& section : view.sections) {
    s.infos.push_back(section.info);
    s.bodyLengths.push_back(static_cast<uint32_t>(section.body.size()));
  }
  return s;
}

struct ModeCase {
  const char* label;
  DWORD mode;
  DWORD compress;
  DWORD armour;
};

const ModeCase kCases[] = {
    {"Both", KVARCHIVE_MODE_SIGNED_AND_ENCRYPTED, 0, 0},
    {"BothCompressedArmoured", KVARCHIVE_MODE_SIGNED_AND_ENCRYPTED, 1, 1},
    {"Encrypted", KVARCHIVE_MODE_ENCRYPTED, 0, 1},
    {"Signed", KVARCHIVE_MODE_SIGNED, 1, 0},
};

class ParallelFilesTest : public ::testing::TestWithParam<ModeCase> {};

TEST_P(ParallelFilesTest, ManySmallFilesComeOutTheSameForOneAndEightThreads) {
  const ModeCase& c = GetParam();
  Identities& ids = Ids();
  const std::string folder = WorkFolder(std::string("files-") + c.label);
  const std::vector<std::string> files = SmallFiles(folder, 1000, 40);
  const std::vector<std::string> contents = Contents(files);
  const KeyMaterial keys(&ids.signer, &ids.originator, CALG_AES_128, 128, {&ids.recipient});
  std::string one, eight;
  {
    ThreadSetting threads("1");
    one = MakeArchive(folder + "/one.kva", c.mode, c.compress, c.armour, keys, files);
  }
  {
    ThreadSetting threads("8");
    eight = MakeArchive(folder + "/eight.kva", c.mode, c.compress, c.armour, keys, files);
  }
  // A signed-only archive has nothing random in it (PKCS #1 v1.5 signatures are deterministic).
  if (c.mode == KVARCHIVE_MODE_SIGNED) {
    EXPECT_TRUE(one == eight) << "the signed archives differ";
  }
  const Structure a = StructureOf(folder + "/one.kva", c.armour != 0);
  const Structure b = StructureOf(folder + "/eight.kva", c.armour != 0);
  EXPECT_TRUE(a.ended && b.ended);
  EXPECT_EQ(a.infos, b.infos);
  EXPECT_EQ(a.bodyLengths, b.bodyLengths);
  ASSERT_EQ(b.infos.size(), files.size());
  ExpectBothDecodersGiveBack(folder + "/one.kva", c.mode, files, contents, folder + "/out-one");
  ExpectBothDecodersGiveBack(folder + "/eight.kva", c.mode, files, contents, folder + "/out-eight");
}

INSTANTIATE_TEST_SUITE_P(Modes, ParallelFilesTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ModeCase>& info) { return info.param.label; });

// Signed only, any thread count gives the same bytes.
TEST(ParallelFilesSignedTest, SignedArchiveIsTheSameForEveryThreadCount) {
  Identities& ids = Ids();
  const std::string folder = WorkFolder("files-signed-counts");
  const std::vector<std::string> files = SmallFiles(folder, 300, 50);
  const KeyMaterial keys(&ids.signer, nullptr, 0, 0, {});
  std::string first;
  for (const char* count : {"1", "2", "3", "8", "16"}) {
    SCOPED_TRACE(count);
    ThreadSetting threads(count);
    const std::string archive =
        MakeArchive(folder + "/a" + std::string(count) + ".kva", KVARCHIVE_MODE_SIGNED, 0, 1, keys, files);
    if (first.empty()) first = archive;
    EXPECT_FALSE(archive.empty());
    EXPECT_TRUE(archive == first) << "differs from one thread's archive";
  }
}

// Files of the largest size made ahead fill the memory window long before the count of files
// ahead does, so the threads keep waiting for room: the archive still comes out whole and the same.
TEST(ParallelFilesSignedTest, FilesThatFillTheWindowGiveTheSameArchive) {
  Identities& ids = Ids();
  const std::string folder = WorkFolder("files-window");
  const std::vector<std::string> files = MakeSources(folder, std::vector<size_t>(64, 512u << 10), 55);
  const KeyMaterial keys(&ids.signer, nullptr, 0, 0, {});
  std::string one, eight;
  {
    ThreadSetting threads("1");
    one = MakeArchive(folder + "/one.kva", KVARCHIVE_MODE_SIGNED, 0, 0, keys, files);
  }
  {
    ThreadSetting threads("8");
    eight = MakeArchive(folder + "/eight.kva", KVARCHIVE_MODE_SIGNED, 0, 0, keys, files);
  }
  ASSERT_FALSE(one.empty());
  EXPECT_TRUE(one == eight) << "the archive made on eight threads differs";
  ExpectBothDecodersGiveBack(folder + "/eight.kva", KVARCHIVE_MODE_SIGNED, files, Contents(files), folder + "/out");
}

// Polled while files are made on eight threads: the index never goes back, the overall percentage
// never goes back, and within one file its own percentage never goes back.
TEST(ParallelFilesProgressTest, ProgressNeverGoesBack) {
  Identities& ids = Ids();
  const std::string folder = WorkFolder("files-progress");
  std::vector<size_t> sizes(1500, 48u << 10);
  sizes[700] = 6u << 20;  // one the writer protects itself, among the others
  const std::vector<std::string> files = MakeSources(folder, sizes, 60);
  const KeyMaterial keys(&ids.signer, &ids.originator, CALG_AES_128, 128, {});
  ThreadSetting threads("8");
  const EncoderSettings settings = {0, KVARCHIVE_MODE_SIGNED_AND_ENCRYPTED, 1, 1};
  HANDLE encoder = KVArchiveEncoderCreate(&settings, keys.For(KVARCHIVE_MODE_SIGNED_AND_ENCRYPTED));
  ASSERT_NE(encoder, nullptr);
  for (const std::string& f : files) ASSERT_TRUE(KVArchiveAddFileToEncoder(encoder, f.c_str()));
  ASSERT_TRUE(KVArchiveEncodeToFile(encoder, (folder + "/progress.kva").c_str()));
  struct Sample {
    WORD current, index, total;
  };
  std::vector<Sample> samples;
  DWORD state = KVARCHIVE_ENCODER_RUNNING;
  while (state == KVARCHIVE_ENCODER_RUNNING) {
    Sample s{0xBEEF, 0xBEEF, 0xBEEF};
    state = KVArchiveGetEncodeStatus(encoder, 0, &s.current, &s.index, &s.total);
    if (state == KVARCHIVE_ENCODER_RUNNING) samples.push_back(s);
  }
  EXPECT_EQ(state, KVARCHIVE_ENCODER_DONE);
  for (size_t i = 1; i < samples.size(); ++i) {
    const Sample& a = samples[i - 1];
    const Sample& b = samples[i];
    EXPECT_LE(a.index, b.index) << i;
    EXPECT_LE(a.total, b.total) << i;
    if (a.index == b.index) {
      EXPECT_LE(a.current, b.current) << i;
    }
    EXPECT_LE(b.current, 100);
    EXPECT_LE(b.total, 100);
    EXPECT_LT(b.index, files.size());
  }
  WORD current = 0, index = 0, total = 0;
  EXPECT_EQ(KVArchiveGetEncodeStatus(encoder, 0, &current, &index, &total), KVARCHIVE_ENCODER_DONE);
  EXPECT_EQ(index, files.size() - 1);
  EXPECT_EQ(total, 100);
  EXPECT_TRUE(KVArchiveEncoderRelease(encoder));
}

// A cancel while files are made on eight threads: the status call that asks for it returns once
// the worker and its threads have ended, and nothing is left: no archive, no temporary archive, no
// temporary body. The cancel comes once the writer is seen past the first files, so no timing
// decides the outcome; an encoder that finished first leaves the whole archive instead.
TEST(ParallelFilesCancelTest, CancelMidwayLeavesNothing) {
  Identities& ids = Ids();
  const std::string folder = WorkFolder("files-cancel");
  const std::vector<std::string> files = MakeSources(folder, std::vector<size_t>(3000, 16u << 10), 70);
  const std::string archive = folder + "/cancel.kva";
  const KeyMaterial keys(&ids.signer, &ids.originator, CALG_AES_128, 128, {&ids.recipient});
  ThreadSetting threads("8");
  const EncoderSettings settings = {0, KVARCHIVE_MODE_SIGNED_AND_ENCRYPTED, 1, 0};
  HANDLE encoder = KVArchiveEncoderCreate(&settings, keys.For(KVARCHIVE_MODE_SIGNED_AND_ENCRYPTED));
  ASSERT_NE(encoder, nullptr);
  for (const std::string& f : files) ASSERT_TRUE(KVArchiveAddFileToEncoder(encoder, f.c_str()));
  ASSERT_TRUE(KVArchiveEncodeToFile(encoder, archive.c_str()));
  WORD current = 0, index = 0, total = 0;
  DWORD state = KVARCHIVE_ENCODER_RUNNING;
  while (state == KVARCHIVE_ENCODER_RUNNING && index < 10) {
    state = KVArchiveGetEncodeStatus(encoder, 0, &current, &index, &total);
  }
  if (state == KVARCHIVE_ENCODER_RUNNING) state = KVArchiveGetEncodeStatus(encoder, 1, &current, &index, &total);
  ASSERT_TRUE(state == KVARCHIVE_ENCODER_CANCELLED || state == KVARCHIVE_ENCODER_DONE) << state;
  EXPECT_TRUE(std::filesystem::is_empty(TempFolder()));
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("f", 0) != 0) names.insert(name);
  }
  if (state == KVARCHIVE_ENCODER_CANCELLED) {
    EXPECT_LT(index, files.size() - 1);
    EXPECT_TRUE(names.empty()) << *names.begin();
  } else {
    EXPECT_EQ(names, std::set<std::string>{"cancel.kva"});
  }
  EXPECT_EQ(KVArchiveGetEncodeStatus(encoder, 0, &current, &index, &total), state);
  EXPECT_TRUE(KVArchiveEncoderRelease(encoder));
}

// One failing call of the platform, on whichever thread makes it, fails the archive with its code,
// and nothing is left.
TEST(ParallelFilesFailureTest, AFailureOnAnyThreadFailsTheArchiveWithItsCode) {
  Identities& ids = Ids();
  const struct {
    const char* function;
    DWORD error;
    DWORD mode;
  } cases[] = {
      {"CryptSignHash", static_cast<DWORD>(NTE_BAD_KEY_STATE), KVARCHIVE_MODE_SIGNED},
      {"CryptSignHash", static_cast<DWORD>(NTE_BAD_KEY_STATE), KVARCHIVE_MODE_SIGNED_AND_ENCRYPTED},
      {"CryptExportKey", static_cast<DWORD>(NTE_BAD_KEY), KVARCHIVE_MODE_ENCRYPTED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.function) + " mode " + std::to_string(c.mode));
    const std::string folder = WorkFolder(std::string("files-failure-") + c.function + std::to_string(c.mode));
    const std::vector<std::string> files = MakeSources(folder, std::vector<size_t>(200, 3000), 80);
    const std::string archive = folder + "/failed.kva";
    const KeyMaterial keys(&ids.signer, &ids.originator, CALG_AES_128, 128, {&ids.recipient});
    ThreadSetting threads("8");
    const EncoderSettings settings = {0, c.mode, 0, 0};
    HANDLE encoder = KVArchiveEncoderCreate(&settings, keys.For(c.mode));
    ASSERT_NE(encoder, nullptr);
    for (const std::string& f : files) ASSERT_TRUE(KVArchiveAddFileToEncoder(encoder, f.c_str()));
    // The first such call fails, on whichever thread makes it.
    ASSERT_TRUE(KvTestFailNextCalls(c.function, 1, c.error));
    ASSERT_TRUE(KVArchiveEncodeToFile(encoder, archive.c_str()));
    WORD current = 0, index = 0, total = 0;
    DWORD state = KVARCHIVE_ENCODER_RUNNING;
    while (state == KVARCHIVE_ENCODER_RUNNING) state = KVArchiveGetEncodeStatus(encoder, 0, &current, &index, &total);
    const DWORD error = GetLastError();
    KvTestResetControls();
    EXPECT_EQ(state, KVARCHIVE_ENCODER_FAILED);
    EXPECT_EQ(error, c.error) << std::hex << error;
    EXPECT_FALSE(std::filesystem::exists(archive));
    EXPECT_TRUE(std::filesystem::is_empty(TempFolder()));
    EXPECT_TRUE(KVArchiveEncoderRelease(encoder));
  }
}

[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new EncodeEnvironment);

}  // namespace
}  // namespace kvtest
