// Section header lines whose lengths lie while the line itself checks out: each of the header,
// information and body lengths shorter, longer or far beyond the file. The engine stops with an
// archive code or records the failure, reports no damaged file as whole, stays inside its output
// folder and allocates nothing near the lengths claimed.
#include "hostile_test_support.h"

namespace kvtest {
namespace {

struct Identities {
  Identity signer{"len-signer", 1024};
  Identity recipient{"len-recipient", 1024};
};
// Built on first use inside a test, hence after the global environment's SetUp, and then shared by
// both forms so the keys are made once.
Identities& Ids() {
  static Identities ids;
  return ids;
}

enum Field { kHeader, kInfo, kBody };

struct Lie {
  const char* label;
  Field field;
  int64_t delta;  // added to the true length, unless absolute is set
  uint32_t absolute;
};
// Each row changes one length of one section; the other two lengths keep their true values.
const Lie kLies[] = {
    {"HeaderZero", kHeader, 0, 0},
    {"HeaderShort", kHeader, -1, 0},
    {"HeaderLong", kHeader, 1, 0},
    {"HeaderFar", kHeader, 4096, 0},
    {"HeaderHuge", kHeader, 0, 0x7FFFFFFF},
    {"HeaderMax", kHeader, 0, 0xFFFFFFEB},
    {"InfoZero", kInfo, 0, 0},
    {"InfoShort", kInfo, -1, 0},
    {"InfoLong", kInfo, 1, 0},
    {"InfoFar", kInfo, 4096, 0},
    {"InfoHuge", kInfo, 0, 0x7FFFFFFF},
    {"InfoMax", kInfo, 0, 0xFFFFFFEB},
    {"BodyZero", kBody, 0, 0},
    {"BodyShort", kBody, -1, 0},
    {"BodyLong", kBody, 1, 0},
    {"BodyFar", kBody, 4096, 0},
    {"BodyHuge", kBody, 0, 0x7FFFFFFF},
    {"BodyMax", kBody, 0, 0xFFFFFFEB},
};

struct Form {
  const char* label;
  DWORD mode, compress, armour;
};
// Between them the forms cover a compressed body in armour and an uncompressed raw one that is
// encrypted as well as signed.
const Form kForms[] = {
    {"SignedArmoured", KVARCHIVE_MODE_SIGNED, 1, 1},
    {"EncryptedSignedRaw", KVARCHIVE_MODE_SIGNED_AND_ENCRYPTED, 0, 0},
};

class HostileLengthsTest : public ::testing::TestWithParam<Form> {};

TEST_P(HostileLengthsTest, LyingLengthsOfEitherSection) {
  const Form& form = GetParam();
  const std::string folder = WorkFolder(std::string("lengths-") + form.label);
  // The sources get a subfolder of their own, so an f0.bin directly in the work folder would not
  // be on the list of expected names below.
  std::filesystem::create_directory(folder + "/src");
  const std::vector<std::string> sources = MakeSources(folder + "/src", {700, 90}, 5);
  const KeyMaterial keys(&Ids().signer, &Ids().recipient, CALG_AES_128, 128, {&Ids().recipient});
  const ArchiveParts parts =
      SplitArchive(MakeArchive(folder + "/made.kva", form.mode, form.compress, form.armour, keys, sources));
  ASSERT_EQ(parts.sections.size(), 2u);
  MyStore my;
  // Read after the archive is made, so the encoder's memory is not counted; the one check at the
  // end covers all 36 extractions (2 sections times 18 rows).
  const long peakBefore = PeakMiB();
  for (size_t section = 0; section < parts.sections.size(); ++section) {
    const Lengths real = LengthsOf(parts.sections[section]);
    for (const Lie& lie : kLies) {
      Lengths l = real;
      // A reference into the copy l: real stays intact for the next row.
      uint32_t& field = lie.field == kHeader ? l.header : lie.field == kInfo ? l.info : l.body;
      // A nonzero absolute replaces the length. Otherwise the sum is formed in 64 bits and cut to
      // 32, so a delta of -1 turns 90 into 89.
      field = lie.absolute != 0 ? lie.absolute : static_cast<uint32_t>(field + lie.delta);
      // Starting from the undamaged parts each time keeps the other section whole and stops edits
      // from piling up.
      ArchiveParts edited = parts;
      edited.sections[section] = WithLengths(parts.sections[section], l.header, l.info, l.body);
      const std::string what = std::string(lie.label) + " in section " + std::to_string(section);
      const std::string out = folder + "/out";
      // Files left by the previous row would otherwise be judged as output of this one.
      std::filesystem::remove_all(out);
      WriteFile(folder + "/archive.kva", edited.Joined());
      const Extraction x = Extract(folder + "/archive.kva", out, {my.get()}, 2);
      ExpectSoundOutcome(x, out, sources, form.mode, what);
      EXPECT_TRUE(OnlyInside(folder, "out/", {"archive.kva", "made.kva", "src/", "src/f0.bin", "src/f1.bin"})) << what;
    }
  }
  // HeaderHuge claims nearly 2048 MiB, so filling a buffer of that size would far exceed the
  // bound.
  if (kResidentSizeIsHeap) {
    EXPECT_LT(PeakMiB() - peakBefore, 64) << "MiB allocated for lengths that lie";
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, HostileLengthsTest, ::testing::ValuesIn(kForms),
                         [](const ::testing::TestParamInfo<Form>& info) { return std::string(info.param.label); });

// Registered during static initialisation, before the tests run; GoogleTest takes ownership of the
// object.
[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new kvtest::EncodeEnvironment);

}  // namespace
}  // namespace kvtest
