// Big files run their stages on threads of their own when more than one thread is allowed
// (KVARCHIV_THREADS): archives of every mode, compressed or not, armoured or not, come out the same
// for one thread and for eight (byte for byte where no session key differs), and both decoders
// restore them, on one thread and on eight.
#include <stdlib.h>

#include <filesystem>
#include <random>

#include "../support/environment.h"
#include "round_trip_support.h"
#include "stream_test_support.h"

namespace kvtest {
namespace {

constexpr size_t kMiB = 1u << 20;

struct Identities {
  Identity signer{"ps-signer", 1024};
  Identity originator{"ps-originator", 1024};
};
Identities& Ids() {
  static Identities ids;
  return ids;
}

using kvtest::ThreadSetting;

using kvtest::RandomBytes;

struct Case {
  const char* label;
  DWORD mode;
  DWORD compress;
  DWORD armour;
};

const Case kCases[] = {
    {"Signed", KVARCHIVE_MODE_SIGNED, 0, 0},
    {"SignedArmoured", KVARCHIVE_MODE_SIGNED, 0, 1},
    {"SignedCompressed", KVARCHIVE_MODE_SIGNED, 1, 0},
    {"SignedCompressedArmoured", KVARCHIVE_MODE_SIGNED, 1, 1},
    {"Encrypted", KVARCHIVE_MODE_ENCRYPTED, 0, 0},
    {"EncryptedArmoured", KVARCHIVE_MODE_ENCRYPTED, 0, 1},
    {"EncryptedCompressed", KVARCHIVE_MODE_ENCRYPTED, 1, 0},
    {"EncryptedCompressedArmoured", KVARCHIVE_MODE_ENCRYPTED, 1, 1},
    {"Both", KVARCHIVE_MODE_SIGNED_AND_ENCRYPTED, 0, 0},
    {"BothArmoured", KVARCHIVE_MODE_SIGNED_AND_ENCRYPTED, 0, 1},
    {"BothCompressed", KVARCHIVE_MODE_SIGNED_AND_ENCRYPTED, 1, 0},
    {"BothCompressedArmoured", KVARCHIVE_MODE_SIGNED_AND_ENCRYPTED, 1, 1},
};

class PipelinedStagesTest : public ::testing::TestWithParam<Case> {};

TEST_P(PipelinedStagesTest, OneAndEightThreadsGiveArchivesThatBothDecodersRestore) {
  const Case& c = GetParam();
  Identities& ids = Ids();
  const std::string folder = WorkFolder(std::string("pipelined-") + c.label);
  // Below, at and above the size from which the stages get threads, text-like and random.
  std::vector<std::string> files = MakeSources(folder, {0, kMiB - 1, kMiB, 3 * kMiB + 17}, 41);
  const std::string random = folder + "/random.bin";
  WriteFile(random, RandomBytes(2 * kMiB + 1, 42));
  files.push_back(random);
  std::vector<std::string> contents;
  for (const std::string& f : files) contents.push_back(ReadFile(f));
  const KeyMaterial keys(&ids.signer, &ids.originator, CALG_AES_128, 128, {});

  std::string one, eight;
  {
    ThreadSetting threads("1");
    one = MakeArchive(folder + "/one.kva", c.mode, c.compress, c.armour, keys, files);
  }
  {
    ThreadSetting threads("8");
    eight = MakeArchive(folder + "/eight.kva", c.mode, c.compress, c.armour, keys, files);
  }
  ASSERT_FALSE(one.empty());
  if (c.mode == KVARCHIVE_MODE_SIGNED) {
    EXPECT_TRUE(one == eight) << "a signed archive differs between one and eight threads";
  } else {
    // Only the session keys, IVs and wrapped keys differ, none of them in length.
    EXPECT_EQ(one.size(), eight.size());
  }

  struct Run {
    const char* archive;
    const char* threads;
  };
  for (const Run run : {Run{"eight", "8"}, Run{"eight", "1"}, Run{"one", "8"}}) {
    SCOPED_TRACE(testing::Message() << run.archive << ".kva decoded on " << run.threads << " threads");
    ThreadSetting threads(run.threads);
    const std::string archive = folder + "/" + run.archive + ".kva";
    const std::string tag = std::string(run.archive) + "-" + run.threads;

    ExpectBothDecodersGiveBack(archive, c.mode, files, contents, folder + "/" + tag);
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, PipelinedStagesTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.label; });

[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new EncodeEnvironment);

}  // namespace
}  // namespace kvtest
