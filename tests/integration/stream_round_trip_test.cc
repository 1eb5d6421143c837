// Round trips through the streaming decoder's public interface: the archives the encoder writes
// decode to the same bytes and outcomes as with the archive engine, with files skipped anywhere,
// and with the output folder, overwrite and write-files options.
#include "stream_test_support.h"

namespace kvtest {
namespace {

// Builds archives in the modes of kCases, decodes them with StreamDecode and checks names, bytes
// and status codes of the results. The three tests prepare their input through MakeCaseArchive,
// which takes its signer, originator and recipient from the one object behind Ids(). The first
// test also runs Extract on the same archive and uses its output as a reference, while the other
// two compare with the source files or with expected names. Each test or case works in a folder of
// its own.
struct Identities {
  Identity signer{"st-signer", 2048};
  Identity originator{"st-originator", 2048};
  Identity alice{"st-alice", 1024};
};
// The identities are constructed at the first call and shared by every later one, so a test must
// leave them unchanged.
Identities& Ids() {
  static Identities ids;
  return ids;
}

struct Case {
  const char* label;
  DWORD mode;
  DWORD compress;
  DWORD armour;
  ALG_ID algorithm;
  DWORD keyBits;
  // Only zero or more than zero counts here: MakeCaseArchive adds alice once for any positive
  // number.
  int recipients;
};

// The order of the rows matters: kSkips refers to them by index and the overwrite test takes row
// 4, so new rows belong at the end. The labels become test name suffixes and must be unique, made
// of letters, digits or underscores.
const Case kCases[] = {
    {"SignedRaw", KVARCHIVE_MODE_SIGNED, 0, 0, 0, 0, 0},
    {"SignedArmouredCompressed", KVARCHIVE_MODE_SIGNED, 1, 1, 0, 0, 0},
    {"EncryptedAes128Compressed", KVARCHIVE_MODE_ENCRYPTED, 1, 0, CALG_AES_128, 128, 0},
    {"EncryptedTripleDesArmouredOneRecipient", KVARCHIVE_MODE_ENCRYPTED, 0, 1, CALG_3DES, 0, 1},
    {"BothAes256ArmouredCompressed", KVARCHIVE_MODE_SIGNED_AND_ENCRYPTED, 1, 1, CALG_AES_256, 256, 1},
    {"BothRc2Raw", KVARCHIVE_MODE_SIGNED_AND_ENCRYPTED, 0, 0, CALG_RC2, 128, 0},
};

// Empty, one byte, 767 (1024 Base64 characters ending in "="), and larger than the read buffer.
const std::vector<size_t> kSizes = {0, 1, 767, 2048, 70000};
// A fixed time in the past: a decoded file that merely kept its creation time would not match it.
constexpr time_t kTime = 1500000000;

// Replaces the contents of files with the source paths, in archive order. The sources get their
// time before MakeArchive runs, because the first test expects to find it again on the decoded
// files.
std::string MakeCaseArchive(const Case& c, const std::string& folder, const std::vector<size_t>& sizes,
                            std::vector<std::string>& files) {
  Identities& ids = Ids();
  files = MakeSources(folder, sizes, 11);
  for (const std::string& f : files) SetModifiedTime(f, kTime);
  std::vector<const Identity*> recipients;
  if (c.recipients > 0) recipients.push_back(&ids.alice);
  // Signer and originator are passed for every mode, including the modes that only sign or only
  // encrypt. The pointers stay valid because the identities are static.
  const KeyMaterial keys(&ids.signer, &ids.originator, c.algorithm, c.keyBits, recipients);
  const std::string archive = folder + "/archive.kva";
  MakeArchive(archive, c.mode, c.compress, c.armour, keys, files);
  return archive;
}

class StreamRoundTripTest : public ::testing::TestWithParam<Case> {};

TEST_P(StreamRoundTripTest, DecodesLikeTheEngine) {
  const Case& c = GetParam();
  const std::string folder = WorkFolder(std::string("stream-") + c.label);
  std::vector<std::string> files;
  const std::string archive = MakeCaseArchive(c, folder, kSizes, files);

  MyStore my;
  // The reference goes to its own subfolder, so neither decoder meets files written by the other.
  const Extraction engine = Extract(archive, folder + "/engine", {my.get()}, static_cast<DWORD>(files.size()));
  ASSERT_TRUE(engine.ok) << std::hex << engine.error;

  StreamOptions options;
  options.folder = folder + "/stream";
  const StreamResult r = StreamDecode(archive, options);
  ASSERT_EQ(r.state, KVARCHIVE_DECODER_FINISHED);
  // This has to stop the test on a mismatch, since the loop below indexes names and status by
  // source file.
  ASSERT_EQ(r.count, files.size());
  const bool signedMode = c.mode != KVARCHIVE_MODE_ENCRYPTED;
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i]);
    const std::string written = options.folder + "/f" + std::to_string(i) + ".bin";
    EXPECT_EQ(r.names[i], written);
    EXPECT_EQ(ReadFile(written), ReadFile(files[i]));
    EXPECT_EQ(ReadFile(written), ReadFile(folder + "/engine/" + engine.records[i].name));
    EXPECT_EQ(ModifiedTime(written), kTime);
    EXPECT_EQ(r.status[i].lastError, 0u);
    EXPECT_EQ(r.status[i].decryptError, 0u);
    EXPECT_EQ(r.status[i].outputError, 0u);
    // Both decoders say the same of an empty signed file: no signature was checked.
    EXPECT_EQ(r.status[i].verifyError, signedMode && kSizes[i] == 0 ? KVARCHIVE_S_NOT_PROCESSED : 0u);
    // An archive that is only encrypted must report 0 here, whatever the engine's verifyStatus
    // holds.
    EXPECT_EQ(r.status[i].verifyError, signedMode ? engine.records[i].verifyStatus : 0u);
  }
  // Catches additional files left in the output folder, which the loop by name would miss.
  EXPECT_EQ(Listing(options.folder).size(), files.size());
}

INSTANTIATE_TEST_SUITE_P(Modes, StreamRoundTripTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.label; });

// Skipped files at the start, in the middle and at the end, small and larger than the read buffer;
// raw bodies (which could hold marker text) and armoured ones.
struct SkipCase {
  const char* label;
  // Index into kCases. For example, MiddleLargeRaw uses row 2, which is encrypted, compressed and
  // not armoured.
  int caseIndex;
  std::set<DWORD> skip;
};

const SkipCase kSkips[] = {
    {"FirstSmallRaw", 0, {0}},
    {"MiddleLargeRaw", 2, {1, 3}},
    {"LastSmallArmoured", 1, {4}},
    {"AllButOneArmoured", 4, {0, 1, 3, 4}},
};

class StreamSkipTest : public ::testing::TestWithParam<SkipCase> {};

TEST_P(StreamSkipTest, SkippedFilesArePassedOverWhateverTheirSize) {
  const SkipCase& s = GetParam();
  const Case& c = kCases[s.caseIndex];
  const std::string folder = WorkFolder(std::string("skip-") + s.label);
  std::vector<std::string> files;
  // The skip sets refer to these positions: {1, 3} leaves out the files of 70000 and 50000 bytes,
  // and {4} the last one of 10 bytes.
  const std::string archive = MakeCaseArchive(c, folder, {100, 70000, 5, 50000, 10}, files);
  StreamOptions options;
  options.folder = folder + "/out";
  options.skip = s.skip;
  const StreamResult r = StreamDecode(archive, options);
  ASSERT_EQ(r.state, KVARCHIVE_DECODER_FINISHED);
  // With five files and the marks {0, 1, 3, 4}, the decoder must announce 5 - 4 = 1.
  EXPECT_EQ(r.decodeCount, files.size() - s.skip.size());
  for (DWORD i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(i);
    const std::string stored = "f" + std::to_string(i) + ".bin";
    const std::string written = options.folder + "/" + stored;
    if (s.skip.count(i) != 0) {
      EXPECT_FALSE(std::filesystem::exists(written));
      // A skipped file keeps the name stored in the archive; only a written one reports its full
      // output path.
      EXPECT_EQ(r.names[i], stored);
    } else {
      EXPECT_EQ(ReadFile(written), ReadFile(files[i]));
      EXPECT_EQ(r.names[i], written);
    }
    // Skipped files must report zeros as well, so a zero status alone does not prove that a file
    // was decoded.
    EXPECT_EQ(r.status[i].decryptError | r.status[i].verifyError | r.status[i].outputError, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Skips, StreamSkipTest, ::testing::ValuesIn(kSkips),
                         [](const ::testing::TestParamInfo<SkipCase>& info) { return info.param.label; });

TEST(StreamOptionsTest, OverwriteAndWriteFiles) {
  const std::string folder = WorkFolder("options");
  std::vector<std::string> files;
  const std::string archive = MakeCaseArchive(kCases[4], folder, {300, 0}, files);
  StreamOptions options;
  options.folder = folder + "/out";
  ASSERT_EQ(StreamDecode(archive, options).state, KVARCHIVE_DECODER_FINISHED);
  // Existing files are not overwritten: a number goes in front of the name, one more each time.
  StreamResult second = StreamDecode(archive, options);
  ASSERT_EQ(second.state, KVARCHIVE_DECODER_FINISHED);
  EXPECT_EQ(second.names[0], options.folder + "/1f0.bin");
  EXPECT_EQ(ReadFile(options.folder + "/1f0.bin"), ReadFile(files[0]));
  EXPECT_EQ(StreamDecode(archive, options).names[0], options.folder + "/2f0.bin");
  options.overwrite = 1;
  EXPECT_EQ(StreamDecode(archive, options).names[0], options.folder + "/f0.bin");
  // Three runs without overwriting leave two files each, 3 * 2 = 6, and the overwriting run must
  // add none.
  EXPECT_EQ(Listing(options.folder).size(), 6u);

  // Without writing, the files are still decrypted and verified, and nothing is written.
  StreamOptions verifyOnly;
  // The folder is set on purpose, so that the last check can show it was not even created.
  verifyOnly.folder = folder + "/none";
  verifyOnly.writeFiles = 0;
  const StreamResult r = StreamDecode(archive, verifyOnly);
  EXPECT_EQ(r.state, KVARCHIVE_DECODER_FINISHED);
  // Only file 0 is checked: file 1 is empty, and an empty file in a signed archive reports
  // KVARCHIVE_S_NOT_PROCESSED instead of 0.
  EXPECT_EQ(r.status[0].decryptError | r.status[0].verifyError | r.status[0].outputError, 0u);
  EXPECT_EQ(r.names[0], "f0.bin");
  EXPECT_FALSE(std::filesystem::exists(verifyOnly.folder));
}

// Initialising this variable registers the environment before the tests run. GoogleTest takes
// ownership of the object, so it must not be deleted here.
[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new EncodeEnvironment);

}  // namespace
}  // namespace kvtest
