// Damaged and hostile archives through the public interface: altered content, damaged framing,
// truncation, a failing single-file archive, colliding names and names that try to leave the
// output folder.
#include "extract_test_support.h"

namespace kvtest {
namespace {

struct Identities {
  Identity signer{"fail-signer", 2048};
  Identity originator{"fail-originator", 1024};
};
Identities& Ids() {
  static Identities ids;
  return ids;
}

class ExtractFailuresTest : public ::testing::Test {
 protected:
  void SetUp() override { folder_ = WorkFolder(::testing::UnitTest::GetInstance()->current_test_info()->name()); }

  // An archive of files of the given sizes in the mode, raw and uncompressed, as parts.
  ArchiveParts Make(DWORD mode, const std::vector<size_t>& sizes) {
    files_ = MakeSources(folder_, sizes, 31);
    const KeyMaterial keys(&Ids().signer, &Ids().originator, CALG_AES_128, 128, {});
    return SplitArchive(MakeArchive(folder_ + "/made.kva", mode, 0, 0, keys, files_));
  }
  std::string Write(const std::string& text) {
    const std::string path = folder_ + "/archive.kva";
    WriteFile(path, text);
    return path;
  }
  // The "MY" store is read when it is opened: after the identities were made.
  Extraction ExtractHere(const std::string& archive, DWORD capacity, const std::string& out = "/out") {
    MyStore my;
    return Extract(archive, folder_ + out, {my.get()}, capacity);
  }
  std::string Out(const std::string& name) const { return folder_ + "/out/" + name; }

  std::string folder_;
  std::vector<std::string> files_;
};

struct Alteration {
  const char* label;
  DWORD mode;
};

class ExtractAlteredTest : public ExtractFailuresTest, public ::testing::WithParamInterface<Alteration> {};

// The middle file's content changes by one byte: its record tells that its signature failed, no
// file of it is left (under its name or any other), and the files around it are extracted.
TEST_P(ExtractAlteredTest, SignatureFailureIsRecordedAndNoOutputLeft) {
  const DWORD mode = GetParam().mode;
  ArchiveParts parts = Make(mode, {3000, 3000, 3000});
  std::string& section = parts.sections[1];
  section[BodyOffset(section) + 1500] ^= 0x20;
  const Extraction x = ExtractHere(Write(parts.Joined()), 3);
  ASSERT_TRUE(x.ok) << std::hex << x.error;
  EXPECT_EQ(x.records[0].verifyStatus, 0u);
  EXPECT_EQ(x.records[2].verifyStatus, 0u);
  EXPECT_EQ(ReadFile(Out("f2.bin")), ReadFile(files_[2]));
  const FileResult& r = x.records[1];
  if (mode == KVARCHIVE_MODE_SIGNED) {
    // The platform's code of the failed check.
    EXPECT_NE(r.verifyStatus, 0u);
    EXPECT_NE(r.verifyStatus, KVARCHIVE_S_NOT_PROCESSED);
    EXPECT_EQ(r.decryptStatus, KVARCHIVE_S_NOT_PROCESSED);
  } else {
    EXPECT_EQ(r.decryptStatus, 0u);
    EXPECT_EQ(r.verifyStatus, KVARCHIVE_E_BAD_SIGNATURE);
  }
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(folder_ + "/out")) {
    left.push_back(entry.path().filename().string());
  }
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"f0.bin", "f2.bin"}));
  EXPECT_EQ(r.signatureAlgId, static_cast<ALG_ID>(CALG_RSA_SIGN));
  EXPECT_EQ(FileTimeOf(r), FileTimeOf(ModifiedTime(files_[1])));
}

INSTANTIATE_TEST_SUITE_P(Modes, ExtractAlteredTest,
                         ::testing::Values(Alteration{"Signed", KVARCHIVE_MODE_SIGNED},
                                           Alteration{"EncryptedAndSigned", KVARCHIVE_MODE_SIGNED_AND_ENCRYPTED}),
                         [](const ::testing::TestParamInfo<Alteration>& info) { return info.param.label; });

// The only file of an archive fails: the call fails with its code and its output is removed with
// the folders made for it, the output folder included.
TEST_F(ExtractFailuresTest, FailingSingleFileArchiveLeavesNothingBehind) {
  ArchiveParts parts = Make(KVARCHIVE_MODE_SIGNED_AND_ENCRYPTED, {3000});
  parts.sections[0][BodyOffset(parts.sections[0]) + 100] ^= 0x01;
  const std::string archive = Write(WithFileList(parts.Joined(), {"sub/deeper/only.bin"}));
  const Extraction x = ExtractHere(archive, 1, "/new/out");
  EXPECT_FALSE(x.ok);
  EXPECT_EQ(x.error, KVARCHIVE_E_BAD_SIGNATURE);
  EXPECT_EQ(x.records[0].verifyStatus, KVARCHIVE_E_BAD_SIGNATURE);
  EXPECT_STREQ(x.records[0].name, "sub/deeper/only.bin");
  EXPECT_FALSE(std::filesystem::exists(folder_ + "/new"));
}

// No store holds a key for the only file: nothing is written, and the record tells why.
TEST_F(ExtractFailuresTest, SingleFileWithoutKeyFailsWithNoMatchingCertificate) {
  const ArchiveParts parts = Make(KVARCHIVE_MODE_ENCRYPTED, {500});
  const Extraction x = Extract(Write(parts.Joined()), folder_ + "/out", {}, 1);
  EXPECT_FALSE(x.ok);
  EXPECT_EQ(x.error, KVARCHIVE_E_NO_MATCHING_CERT);
  EXPECT_EQ(x.records[0].decryptStatus, KVARCHIVE_E_NO_MATCHING_CERT);
  EXPECT_EQ(x.records[0].cipherAlgId, static_cast<ALG_ID>(CALG_AES_128));
  EXPECT_TRUE(Listing(folder_ + "/out").empty());
}

// A damaged section header line: for the first file the call stops with every record untouched
// but its name; for a later file that file alone is skipped.
TEST_F(ExtractFailuresTest, DamagedSectionHeaderLine) {
  const ArchiveParts made = Make(KVARCHIVE_MODE_SIGNED, {100, 200, 300});
  const size_t line = std::strlen("[KORVALD FILE START]\r\n");
  for (size_t damaged : {0u, 1u}) {
    SCOPED_TRACE(damaged);
    ArchiveParts parts = made;
    parts.sections[damaged][line + 3] ^= 0x04;  // a character of F1: the complement test fails
    std::filesystem::remove_all(folder_ + "/out");
    const Extraction x = ExtractHere(Write(parts.Joined()), 3);
    if (damaged == 0) {
      EXPECT_FALSE(x.ok);
      EXPECT_EQ(x.error, KVARCHIVE_E_BAD_SECTION_HEADER);
      for (size_t i = 0; i < 3; ++i) {
        EXPECT_STREQ(x.records[i].name, ("f" + std::to_string(i) + ".bin").c_str());
        EXPECT_EQ(x.records[i].decryptStatus, KVARCHIVE_S_NOT_PROCESSED);
        EXPECT_EQ(x.records[i].verifyStatus, KVARCHIVE_S_NOT_PROCESSED);
        EXPECT_EQ(x.records[i].cipherAlgId, 255u);
      }
      EXPECT_TRUE(Listing(folder_ + "/out").empty());
    } else {
      ASSERT_TRUE(x.ok) << std::hex << x.error;
      EXPECT_EQ(x.records[1].verifyStatus, KVARCHIVE_S_NOT_PROCESSED);
      EXPECT_EQ(x.records[0].verifyStatus, 0u);
      EXPECT_EQ(x.records[2].verifyStatus, 0u);
      EXPECT_EQ(Listing(folder_ + "/out"), (std::set<std::string>{"f0.bin", "f2.bin"}));
    }
  }
}

// An archive cut inside the second file's body: the first file stays extracted, the second's
// output is removed, the rest get their names only, and the call fails with the read's code.
TEST_F(ExtractFailuresTest, ArchiveCutInsideABody) {
  const ArchiveParts parts = Make(KVARCHIVE_MODE_ENCRYPTED, {3000, 3000, 3000});
  const std::string whole = parts.Joined();
  const size_t cut = whole.find(parts.sections[1]) + BodyOffset(parts.sections[1]) + 1000;
  const Extraction x = ExtractHere(Write(whole.substr(0, cut)), 3);
  EXPECT_FALSE(x.ok);
  EXPECT_EQ(x.error, KVARCHIVE_E_DECRYPT_READ);
  EXPECT_EQ(x.records[0].decryptStatus, 0u);
  EXPECT_STREQ(x.records[2].name, "f2.bin");
  EXPECT_EQ(x.records[2].decryptStatus, KVARCHIVE_S_NOT_PROCESSED);
  EXPECT_EQ(Listing(folder_ + "/out"), std::set<std::string>{"f0.bin"});
}

// An archive of four listed files that ends right after the second file's section.
TEST_F(ExtractFailuresTest, ArchiveEndingAfterASection) {
  ArchiveParts parts = Make(KVARCHIVE_MODE_SIGNED, {10, 20, 30, 40});
  parts.sections.resize(2);
  parts.end.clear();
  const Extraction x = ExtractHere(Write(parts.Joined()), 4);
  EXPECT_FALSE(x.ok);
  EXPECT_EQ(x.error, KVARCHIVE_E_UNEXPECTED_EOF);
  EXPECT_EQ(x.records[1].verifyStatus, 0u);
  for (size_t i = 2; i < 4; ++i) {
    EXPECT_STREQ(x.records[i].name, ("f" + std::to_string(i) + ".bin").c_str());
    EXPECT_EQ(x.records[i].verifyStatus, KVARCHIVE_S_NOT_PROCESSED);
    EXPECT_EQ(FileTimeOf(x.records[i]), 0u);
  }
}

// The first file's end line is missing: the search for it swallows the second section, after which
// no section follows where one must.
TEST_F(ExtractFailuresTest, MissingFileEndLine) {
  ArchiveParts parts = Make(KVARCHIVE_MODE_SIGNED, {100, 200});
  std::string& first = parts.sections[0];
  first.erase(first.size() - std::strlen("[KORVALD FILE END]\r\n"));
  const Extraction x = ExtractHere(Write(parts.Joined()), 2);
  EXPECT_FALSE(x.ok);
  EXPECT_EQ(x.error, KVARCHIVE_E_BAD_FORMAT);
  EXPECT_EQ(x.records[0].verifyStatus, 0u);
  EXPECT_EQ(ReadFile(Out("f0.bin")), ReadFile(files_[0]));
  EXPECT_EQ(x.records[1].verifyStatus, KVARCHIVE_S_NOT_PROCESSED);
}

// Names that collide with files already there, or with each other, get a number in front.
TEST_F(ExtractFailuresTest, CollidingNamesAreNumbered) {
  const ArchiveParts parts = Make(KVARCHIVE_MODE_SIGNED, {10, 20, 30});
  const std::string archive = Write(WithFileList(parts.Joined(), {"report.txt", "docs\\report.txt", "report.txt"}));
  std::filesystem::create_directories(folder_ + "/out/docs");
  for (const char* existing : {"report.txt", "1report.txt", "docs/report.txt"}) WriteFile(Out(existing), "old");
  const Extraction x = ExtractHere(archive, 3);
  ASSERT_TRUE(x.ok) << std::hex << x.error;
  EXPECT_STREQ(x.records[0].name, "2report.txt");
  EXPECT_STREQ(x.records[1].name, "docs/1report.txt");
  EXPECT_STREQ(x.records[2].name, "3report.txt");
  EXPECT_EQ(ReadFile(Out("2report.txt")), ReadFile(files_[0]));
  EXPECT_EQ(ReadFile(Out("docs/1report.txt")), ReadFile(files_[1]));
  EXPECT_EQ(ReadFile(Out("3report.txt")), ReadFile(files_[2]));
  for (const char* existing : {"report.txt", "1report.txt", "docs/report.txt"})
    EXPECT_EQ(ReadFile(Out(existing)), "old");
}

// Names with "..", ".", empty components, roots, drive letters and backslashes land inside the
// output folder, in the folders their other components name.
TEST_F(ExtractFailuresTest, HostileNamesStayInsideTheOutputFolder) {
  const ArchiveParts parts = Make(KVARCHIVE_MODE_SIGNED, {1, 2, 3, 4, 5, 6});
  const std::vector<std::string> names = {"../../evil1.txt",        "/abs/evil2.txt",
                                          "..\\..\\win\\evil3.txt", "C:\\drive\\evil4.txt",
                                          "a/./b//c/../evil5.txt",  "\\\\server\\share\\evil6.txt"};
  const std::string archive = Write(WithFileList(parts.Joined(), names));
  const std::string out = folder_ + "/deep/out";
  const std::set<std::string> before = Listing(folder_);
  const Extraction x = ExtractHere(archive, 6, "/deep/out");
  ASSERT_TRUE(x.ok) << std::hex << x.error;
  const std::set<std::string> inside = {"evil1.txt",
                                        "abs/",
                                        "abs/evil2.txt",
                                        "win/",
                                        "win/evil3.txt",
                                        "drive/",
                                        "drive/evil4.txt",
                                        "a/",
                                        "a/b/",
                                        "a/b/c/",
                                        "a/b/c/evil5.txt",
                                        "server/",
                                        "server/share/",
                                        "server/share/evil6.txt"};
  EXPECT_EQ(Listing(out), inside);
  std::set<std::string> after = Listing(folder_);
  for (const std::string& name : inside) after.erase("deep/out/" + name);
  after.erase("deep/");
  after.erase("deep/out/");
  EXPECT_EQ(after, before);
  EXPECT_EQ(ReadFile(out + "/a/b/c/evil5.txt"), ReadFile(files_[4]));
  // The record names the path written below the output folder: joined to the folder, it finds the
  // file, never anything outside.
  const std::vector<std::string> written = {"evil1.txt",       "abs/evil2.txt",   "win/evil3.txt",
                                            "drive/evil4.txt", "a/b/c/evil5.txt", "server/share/evil6.txt"};
  for (size_t i = 0; i < written.size(); ++i) {
    EXPECT_EQ(x.records[i].name, written[i]);
    EXPECT_EQ(ReadFile(out + "/" + x.records[i].name), ReadFile(files_[i])) << written[i];
  }
}

// A name that names no file stops the extraction before anything is written for it.
TEST_F(ExtractFailuresTest, NameWithoutFileNameStops) {
  const ArchiveParts parts = Make(KVARCHIVE_MODE_SIGNED, {1, 2});
  const Extraction x = ExtractHere(Write(WithFileList(parts.Joined(), {"kept.txt", "folder/.."})), 2);
  EXPECT_FALSE(x.ok);
  EXPECT_EQ(x.error, KVARCHIVE_E_FILE_IO);
  EXPECT_EQ(Listing(folder_ + "/out"), std::set<std::string>{"kept.txt"});
}

// Without an output folder the files go next to the archive.
TEST_F(ExtractFailuresTest, WithoutOutputFolderFilesGoNextToTheArchive) {
  const ArchiveParts parts = Make(KVARCHIVE_MODE_SIGNED, {1});
  const std::string nested = folder_ + "/nested";
  std::filesystem::create_directories(nested);
  const std::string archive = nested + "/archive.kva";
  WriteFile(archive, WithFileList(parts.Joined(), {"beside.txt"}));
  const Extraction x = Extract(archive, "", {}, 1);
  ASSERT_TRUE(x.ok) << std::hex << x.error;
  EXPECT_EQ(ReadFile(nested + "/beside.txt"), ReadFile(files_[0]));
}

// A count below the number of files fails with 87 and writes nothing.
TEST_F(ExtractFailuresTest, CountBelowTheNumberOfFiles) {
  const ArchiveParts parts = Make(KVARCHIVE_MODE_SIGNED, {1, 2, 3});
  const Extraction x = ExtractHere(Write(parts.Joined()), 2);
  EXPECT_FALSE(x.ok);
  EXPECT_EQ(x.error, static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(std::filesystem::exists(folder_ + "/out"));
}

[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new EncodeEnvironment);

}  // namespace
}  // namespace kvtest
