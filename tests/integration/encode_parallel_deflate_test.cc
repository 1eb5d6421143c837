// Compressed archives whatever the thread count (KVARCHIV_THREADS): the same zlib stream for one
// thread and for eight, which zlib alone inflates, in every mode; both decoders read them back; and
// a cancel in the middle of a big compressed file on eight threads leaves nothing behind.
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <random>

#include "format/archive_reader.h"
#include "../support/environment.h"
#include "round_trip_support.h"
#include "stream_test_support.h"

namespace kvtest {
namespace {

constexpr size_t kBlock = 128 * 1024;
// Around the compressor's block, and many blocks; text-like and random bytes.
const std::vector<size_t> kTextSizes = {0, 1, kBlock, kBlock + 1, (3u << 20) + 5};
constexpr size_t kRandomSize = (1u << 20) + 3;

struct Identities {
  Identity signer{"pd-signer", 1024};
  Identity originator{"pd-originator", 1024};
};
Identities& Ids() {
  static Identities ids;
  return ids;
}

using kvtest::ThreadSetting;

using kvtest::RandomBytes;

std::string Reversed(const uint8_t* bytes, uint32_t n) {
  std::string s(bytes, bytes + n);
  std::reverse(s.begin(), s.end());
  return s;
}

// The zlib stream of every file of an archive, decrypted with the originator's key where the mode
// encrypts; the body of an empty file is empty.
std::vector<std::string> ZlibStreams(const std::string& path, DWORD mode, DWORD armour) {
  std::vector<std::string> streams;
  const std::string archive = ReadFile(path);
  ArchiveView view;
  EXPECT_TRUE(WalkArchive(archive, armour != 0, view));
  FILE* file = std::fopen(path.c_str(), "rb");
  EXPECT_NE(file, nullptr);
  if (file == nullptr) return streams;
  kv::ArchiveReader reader;
  EXPECT_TRUE(reader.ReadArchiveStart(file));
  for (size_t i = 0; i < view.sections.size(); ++i) {
    if (i > 0) {
      EXPECT_EQ(reader.SkipToSectionEnd(file), kv::ArchiveReader::kSectionEndFound);
      EXPECT_TRUE(reader.ReadNextSection(file));
    }
    std::string body = armour != 0 ? Base64Decode(view.sections[i].body) : view.sections[i].body;
    const kv::FileHeader* h = reader.Header();
    if (mode != KVARCHIVE_MODE_SIGNED && !body.empty() && h != nullptr) {
      const std::string key =
          RsaDecrypt(Ids().originator, Reversed(h->originatorKey.Bytes(), h->originatorKey.Length()));
      const std::string iv(h->iv.Data(), h->iv.Data() + h->iv.Length());
      body = CipherDecrypt(CALG_AES_128, key, iv, body);
    }
    streams.push_back(body);
  }
  std::fclose(file);
  return streams;
}

struct ModeCase {
  const char* label;
  DWORD mode;
  DWORD armour;
};

const ModeCase kModes[] = {
    {"Signed", KVARCHIVE_MODE_SIGNED, 0},
    {"SignedArmoured", KVARCHIVE_MODE_SIGNED, 1},
    {"Encrypted", KVARCHIVE_MODE_ENCRYPTED, 0},
    {"EncryptedArmoured", KVARCHIVE_MODE_ENCRYPTED, 1},
    {"Both", KVARCHIVE_MODE_SIGNED_AND_ENCRYPTED, 0},
    {"BothArmoured", KVARCHIVE_MODE_SIGNED_AND_ENCRYPTED, 1},
};

class ParallelDeflateTest : public ::testing::TestWithParam<ModeCase> {};

TEST_P(ParallelDeflateTest, SameStreamForOneAndEightThreadsAndBothDecodersReadIt) {
  const ModeCase& c = GetParam();
  Identities& ids = Ids();
  const std::string folder = WorkFolder(std::string("parallel-") + c.label);
  std::vector<std::string> files = MakeSources(folder, kTextSizes, 21);
  const std::string random = folder + "/random.bin";
  WriteFile(random, RandomBytes(kRandomSize, 22));
  files.push_back(random);
  std::vector<std::string> contents;
  for (const std::string& f : files) contents.push_back(ReadFile(f));
  const KeyMaterial keys(&ids.signer, &ids.originator, CALG_AES_128, 128, {});

  std::string one, eight;
  {
    ThreadSetting threads("1");
    one = MakeArchive(folder + "/one.kva", c.mode, 1, c.armour, keys, files);
  }
  {
    ThreadSetting threads("8");
    eight = MakeArchive(folder + "/eight.kva", c.mode, 1, c.armour, keys, files);
  }
  // Without a session key nothing differs between the two: the whole archive is the same.
  if (c.mode == KVARCHIVE_MODE_SIGNED) {
    EXPECT_TRUE(one == eight) << "a signed archive differs between one and eight threads";
  }
  const std::vector<std::string> oneStreams = ZlibStreams(folder + "/one.kva", c.mode, c.armour);
  const std::vector<std::string> eightStreams = ZlibStreams(folder + "/eight.kva", c.mode, c.armour);
  ASSERT_EQ(oneStreams.size(), files.size());
  ASSERT_EQ(eightStreams.size(), files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i]);
    EXPECT_TRUE(oneStreams[i] == eightStreams[i]) << "the zlib streams differ";
    if (contents[i].empty()) {
      EXPECT_TRUE(eightStreams[i].empty());  // an empty file is compressed to nothing at all
    } else {
      EXPECT_TRUE(Inflate(eightStreams[i]) == contents[i]) << "zlib does not give the content back";
    }
  }

  ExpectBothDecodersGiveBack(folder + "/eight.kva", c.mode, files, contents, folder);
}

INSTANTIATE_TEST_SUITE_P(Modes, ParallelDeflateTest, ::testing::ValuesIn(kModes),
                         [](const ::testing::TestParamInfo<ModeCase>& info) { return info.param.label; });

// A cancel while a big file is compressed on eight threads: the status call that asks for it
// returns once the worker has ended (its compressing threads with it), and no archive, temporary
// archive or temporary body is left. The cancel comes when the file is seen under way, so no timing
// decides the outcome; a worker that finished first leaves the whole archive instead.
TEST(ParallelDeflateCancelTest, CancelDuringABigCompressedFileLeavesNothing) {
  Identities& ids = Ids();
  const std::string folder = WorkFolder("parallel-cancel");
  const std::string source = folder + "/big.txt";
  WriteFile(source, Content(64u << 20, 31));
  const std::string archive = folder + "/big.kva";
  const KeyMaterial keys(&ids.signer, &ids.originator, CALG_AES_128, 128, {});
  ThreadSetting threads("8");
  const EncoderSettings settings = {0, KVARCHIVE_MODE_SIGNED_AND_ENCRYPTED, 1, 0};
  HANDLE encoder = KVArchiveEncoderCreate(&settings, keys.For(KVARCHIVE_MODE_SIGNED_AND_ENCRYPTED));
  ASSERT_NE(encoder, nullptr);
  ASSERT_TRUE(KVArchiveAddFileToEncoder(encoder, source.c_str()));
  ASSERT_TRUE(KVArchiveEncodeToFile(encoder, archive.c_str()));
  WORD current = 0, index = 0, total = 0;
  DWORD state = KVARCHIVE_ENCODER_RUNNING;
  while (state == KVARCHIVE_ENCODER_RUNNING && current < 5) {
    state = KVArchiveGetEncodeStatus(encoder, 0, &current, &index, &total);
  }
  if (state == KVARCHIVE_ENCODER_RUNNING) state = KVArchiveGetEncodeStatus(encoder, 1, &current, &index, &total);
  ASSERT_TRUE(state == KVARCHIVE_ENCODER_CANCELLED || state == KVARCHIVE_ENCODER_DONE) << state;
  EXPECT_TRUE(std::filesystem::is_empty(TempFolder()));
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename().string());
  if (state == KVARCHIVE_ENCODER_CANCELLED) {
    EXPECT_LT(current, 100);  // stopped within the file
    EXPECT_EQ(names, std::set<std::string>{"big.txt"});
  } else {
    EXPECT_EQ(names, (std::set<std::string>{"big.kva", "big.txt"}));
  }
  EXPECT_TRUE(KVArchiveEncoderRelease(encoder));
}

[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new EncodeEnvironment);

}  // namespace
}  // namespace kvtest
