// Files that no certificate of the caller's stores opens (0xC0ED0024) leave nothing in the output
// folder with the archive engine: no empty file under the stored name, no temporary file, in
// either encrypted mode, whether every file or only some fail.
#include "extract_test_support.h"

namespace kvtest {
namespace {

struct Identities {
  Identity signer{"nokey-signer", 1024};
  Identity originator{"nokey-originator", 1024};
  Identity alice{"nokey-alice", 1024};
  Identity stranger{"nokey-stranger", 1024};
};
Identities& Ids() {
  static Identities ids;
  return ids;
}

class ExtractNoKeyTest : public ::testing::TestWithParam<DWORD> {};

// Only the middle file is encrypted for someone else: it alone is missing from the folder.
TEST_P(ExtractNoKeyTest, AFileNobodyOpensLeavesNoFileUnderItsName) {
  const DWORD mode = GetParam();
  Identities& ids = Ids();
  const std::string folder = WorkFolder("some-" + std::to_string(mode));
  const std::vector<std::string> files = MakeSources(folder, {1000, 2000, 3000}, 41);
  const KeyMaterial ours(&ids.signer, &ids.originator, CALG_AES_128, 128, {&ids.alice});
  const KeyMaterial theirs(&ids.signer, &ids.stranger, CALG_AES_128, 128, {});
  ArchiveParts archive = SplitArchive(MakeArchive(folder + "/ours.kva", mode, 0, 0, ours, files));
  const ArchiveParts foreign = SplitArchive(MakeArchive(folder + "/theirs.kva", mode, 0, 0, theirs, files));
  ASSERT_EQ(archive.sections.size(), 3u);
  archive.sections[1] = foreign.sections[1];
  const std::string mixed = folder + "/mixed.kva";
  WriteFile(mixed, archive.Joined());

  MemoryStore store({&ids.alice});
  const Extraction x = Extract(mixed, folder + "/out", {store.get()}, 3);
  ASSERT_TRUE(x.ok) << std::hex << x.error;
  EXPECT_EQ(x.records[1].decryptStatus, KVARCHIVE_E_NO_MATCHING_CERT);
  EXPECT_EQ(Listing(folder + "/out"), (std::set<std::string>{"f0.bin", "f2.bin"}));
  EXPECT_EQ(ReadFile(folder + "/out/f0.bin"), ReadFile(files[0]));
  EXPECT_EQ(ReadFile(folder + "/out/f2.bin"), ReadFile(files[2]));
}

// No file opens, an empty one included: every record says why and the folder holds nothing at all.
TEST_P(ExtractNoKeyTest, AnArchiveNobodyOpensLeavesAnEmptyFolder) {
  const DWORD mode = GetParam();
  Identities& ids = Ids();
  const std::string folder = WorkFolder("none-" + std::to_string(mode));
  const std::vector<std::string> files = MakeSources(folder, {0, 700, 5000}, 43);
  const KeyMaterial theirs(&ids.signer, &ids.stranger, CALG_AES_128, 128, {});
  MakeArchive(folder + "/theirs.kva", mode, 1, 0, theirs, files);
  std::filesystem::create_directories(folder + "/out");

  MemoryStore store({&ids.alice});
  const Extraction x = Extract(folder + "/theirs.kva", folder + "/out", {store.get()}, 3);
  for (const FileResult& record : x.records) EXPECT_EQ(record.decryptStatus, KVARCHIVE_E_NO_MATCHING_CERT);
  EXPECT_TRUE(Listing(folder + "/out").empty());
}

INSTANTIATE_TEST_SUITE_P(Modes, ExtractNoKeyTest,
                         ::testing::Values(KVARCHIVE_MODE_ENCRYPTED, KVARCHIVE_MODE_SIGNED_AND_ENCRYPTED),
                         [](const ::testing::TestParamInfo<DWORD>& info) {
                           return info.param == KVARCHIVE_MODE_ENCRYPTED ? std::string("Encrypted")
                                                                         : std::string("EncryptedAndSigned");
                         });

[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new EncodeEnvironment);

}  // namespace
}  // namespace kvtest
