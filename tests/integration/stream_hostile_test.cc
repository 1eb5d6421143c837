// The streaming decoder on archives edited after writing: a decoding that cannot go on fails with
// the code of what is wrong, never reports a broken archive as finished, and never spins.
#include "stream_test_support.h"

namespace kvtest {
namespace {

struct Identities {
  Identity signer{"sh-signer", 1024};
  Identity originator{"sh-originator", 1024};
};
Identities& Ids() {
  static Identities ids;
  return ids;
}

// Two files of the mode, raw, as the encoder writes them.
std::string MakeTwoFiles(const std::string& folder, DWORD mode, DWORD armour = 0) {
  const std::vector<std::string> files = MakeSources(folder, {3000, 40000}, 5);
  const KeyMaterial keys(&Ids().signer, &Ids().originator, CALG_AES_128, 128, {});
  return MakeArchive(folder + "/archive.kva", mode, 0, armour, keys, files);
}

StreamResult DecodeText(const std::string& folder, const std::string& name, const std::string& archive) {
  const std::string path = folder + "/" + name;
  WriteFile(path, archive);
  StreamOptions options;
  options.folder = folder + "/out-" + name;
  return StreamDecode(path, options);
}

// The section header line of the first section: after the first file start line.
size_t FirstSectionLine(const std::string& archive) { return archive.find("[KORVALD FILE START]\r\n") + 22; }

struct Edit {
  const char* label;
  std::string (*apply)(const std::string& archive);
  DWORD code;
};

const Edit kEdits[] = {
    {"VersionAd",
     [](const std::string& a) {
       std::string s = a;
       s.replace(FirstSectionLine(s), 2, "ad");
       return s;
     },
     KVARCHIVE_E_BAD_SECTION_HEADER},
    {"PackedNumbersDoNotAddUp",
     [](const std::string& a) {
       std::string s = a;
       // F3 becomes another value: F1 no longer is the complement of the sum.
       s.replace(FirstSectionLine(s) + 18, 8, "AAAABA==");
       return s;
     },
     KVARCHIVE_E_BAD_SECTION_HEADER},
    {"ListEntryFlag0x81",
     [](const std::string& a) {
       std::string entries;
       for (const char* name : {"f0.bin", "f1.bin"}) {
         entries +=
             Der(0x30, Der(0x19, name) + Der(0x19, "") + Der(0x02, "\x05") + Der(0x03, std::string("\x00\x81", 2)));
       }
       const std::string der = Der(0x30, Der(0x02, std::string(1, '\0')) + Der(0x30, entries));
       ArchiveParts parts = SplitArchive(a);
       const size_t header = parts.start.find("\r\n", parts.start.find("\r\n") + 2) + 2;
       std::string start = parts.start.substr(0, header) + "\r\n";
       const std::string text = Base64Encode(der);
       for (size_t i = 0; i < text.size(); i += 64) start += text.substr(i, 64) + "\r\n";
       parts.start = start;
       return parts.Joined();
     },
     KVARCHIVE_E_BAD_MODE},
    {"InformationRecordDoesNotDecode",
     [](const std::string& a) {
       std::string s = a;
       const size_t info = s.find("\r\n\r\n", FirstSectionLine(s)) + 4;
       s.replace(info, 8, "AAAAAAAA");
       return s;
     },
     KVARCHIVE_E_ASN1},
};

class StreamEditTest : public ::testing::TestWithParam<Edit> {};

TEST_P(StreamEditTest, FailsWithTheCodeOfTheFault) {
  const Edit& e = GetParam();
  const std::string folder = WorkFolder(std::string("edit-") + e.label);
  const StreamResult r = DecodeText(folder, "edited.kva", e.apply(MakeTwoFiles(folder, KVARCHIVE_MODE_ENCRYPTED)));
  EXPECT_EQ(r.state, KVARCHIVE_DECODER_FAILED);
  ASSERT_EQ(r.status.size(), 2u);
  EXPECT_EQ(r.status[0].lastError, e.code) << std::hex << r.status[0].lastError;
}

INSTANTIATE_TEST_SUITE_P(Edits, StreamEditTest, ::testing::ValuesIn(kEdits),
                         [](const ::testing::TestParamInfo<Edit>& info) { return info.param.label; });

// An archive cut at any marker, or inside one, is never reported as finished.
TEST(StreamTruncationTest, CutAtEveryMarkerFails) {
  const std::string folder = WorkFolder("cut");
  const std::string archive = MakeTwoFiles(folder, KVARCHIVE_MODE_SIGNED_AND_ENCRYPTED, 1);
  std::vector<size_t> cuts;
  for (const char* marker :
       {"[KORVALD FILE START]", "[KORVALD HEADER START]", "[KORVALD HEADER END]", "[KORVALD FILE END]"}) {
    for (size_t p = archive.find(marker); p != std::string::npos; p = archive.find(marker, p + 1)) {
      cuts.push_back(p);
      cuts.push_back(p + 7);
    }
  }
  ASSERT_EQ(cuts.size(), 16u);
  for (size_t cut : cuts) {
    SCOPED_TRACE(cut);
    const std::string path = folder + "/cut" + std::to_string(cut) + ".kva";
    WriteFile(path, archive.substr(0, cut));
    HANDLE decoder = KVArchiveDecoderCreate(path.c_str(), 0);
    ASSERT_NE(decoder, nullptr);
    DWORD count = 0, size = sizeof count;
    // Cut before the first section, the list itself cannot be read.
    EXPECT_EQ(KVArchiveGetDecodeParam(decoder, KVARCHIVE_FILE_COUNT_PARAM, 0, &count, &size) != 0,
              cut > archive.find("[KORVALD FILE START]") + 7);
    ASSERT_TRUE(KVArchiveDoDecryptVerify(decoder, 1));
    WORD a = 0, b = 0, c = 0;
    EXPECT_EQ(KVArchiveGetDecodeStatus(decoder, 0, &a, &b, &c), KVARCHIVE_DECODER_FAILED);
    EXPECT_TRUE(KVArchiveDecoderRelease(decoder));
  }
  // Without the archive end marker the archive is whole: it decodes.
  const StreamResult whole = DecodeText(folder, "noend.kva", archive.substr(0, archive.find("[KORVALD ARCHIVE END]")));
  EXPECT_EQ(whole.state, KVARCHIVE_DECODER_FINISHED);
}

// The section's content CRC catches a changed byte of an encrypted-only file that decrypts.
TEST(StreamChecksumTest, ChangedByteOfAnEncryptedFileIsReported) {
  const std::string folder = WorkFolder("crc");
  std::string archive = MakeTwoFiles(folder, KVARCHIVE_MODE_ENCRYPTED);
  ASSERT_EQ(DecodeText(folder, "good.kva", archive).state, KVARCHIVE_DECODER_FINISHED);
  const size_t body = BodyOffset(archive.substr(archive.find("[KORVALD FILE START]")));
  archive[archive.find("[KORVALD FILE START]") + body + 100] ^= 0x01;
  const StreamResult r = DecodeText(folder, "changed.kva", archive);
  EXPECT_EQ(r.state, KVARCHIVE_DECODER_FAILED);
  EXPECT_EQ(r.status[0].decryptError, KVARCHIVE_E_BAD_CHECKSUM);
  EXPECT_EQ(r.status[0].lastError, KVARCHIVE_E_BAD_CHECKSUM);
}

// Decoding started before anything was asked loads the list itself.
TEST(StreamOrderTest, DecodingBeforeTheListIsLoadedReadsItFirst) {
  const std::string folder = WorkFolder("order");
  const std::string archive = MakeTwoFiles(folder, KVARCHIVE_MODE_SIGNED);
  const std::string out = folder + "/out";
  HANDLE decoder = KVArchiveDecoderCreate((folder + "/archive.kva").c_str(), 0);
  ASSERT_NE(decoder, nullptr);
  const std::wstring wide = Wide(out);
  ASSERT_TRUE(
      KVArchiveSetDecodeParam(decoder, KVARCHIVE_OUTPUT_FOLDER_PARAM, 0, wide.c_str(), static_cast<DWORD>(out.size())));
  ASSERT_TRUE(KVArchiveDoDecryptVerify(decoder, 1));
  WORD a = 0, b = 0, c = 0;
  EXPECT_EQ(KVArchiveGetDecodeStatus(decoder, 0, &a, &b, &c), KVARCHIVE_DECODER_FINISHED);
  EXPECT_EQ(GetNumber(decoder, KVARCHIVE_FILE_COUNT_PARAM), 2u);
  EXPECT_EQ(ReadFile(out + "/f1.bin"), Content(40000, 6));
  EXPECT_TRUE(KVArchiveDecoderRelease(decoder));
}

[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new EncodeEnvironment);

}  // namespace
}  // namespace kvtest
