// What both decoders leave on disk, through the public interface: a file appears under its name only
// when it is good (altered content, a missing signature, a failed decryption, a cut archive and a
// killed extraction leave none), nothing below the output folder that is a link is followed,
// concurrent extractions into one folder never share a file, names lose their control characters,
// and times after 2038 come back.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "hostile_test_support.h"
#include "stream_test_support.h"

namespace kvtest {
namespace {

struct Identities {
  Identity signer{"out-signer", 1024};
  Identity originator{"out-originator", 1024};
};
Identities& Ids() {
  static Identities ids;
  return ids;
}

enum class Decoder { kEngine, kStream };

const char* NameOf(Decoder d) { return d == Decoder::kEngine ? "engine" : "stream"; }

// One decode of archive into out with either decoder: whether each file came out good, and the
// code it failed with (the decryption's or verification's status, the output error).
struct Outcome {
  std::vector<DWORD> decrypt;
  std::vector<DWORD> verify;
  std::vector<DWORD> output;
  std::vector<std::string> names;
};

Outcome Decode(Decoder d, const std::string& archive, const std::string& out, DWORD files, int overwrite = 0) {
  Outcome o;
  if (d == Decoder::kEngine) {
    MyStore my;
    const Extraction x = Extract(archive, out, {my.get()}, files);
    for (const FileResult& r : x.records) {
      o.decrypt.push_back(r.decryptStatus);
      o.verify.push_back(r.verifyStatus);
      o.output.push_back(0);
      o.names.push_back(r.name);
    }
    return o;
  }
  StreamOptions options;
  options.folder = out;
  options.overwrite = overwrite;
  const StreamResult r = StreamDecode(archive, options);
  for (const FileStatus& s : r.status) {
    o.decrypt.push_back(s.decryptError);
    o.verify.push_back(s.verifyError);
    o.output.push_back(s.outputError);
  }
  o.names = r.names;
  return o;
}

// The entries of a folder (not recursive), sorted.
std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  if (!std::filesystem::exists(folder)) return names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

bool IsTemporaryName(const std::string& name) {
  return name.size() == 27 && name.compare(0, 7, ".kvout-") == 0 && name.compare(23, 4, ".tmp") == 0;
}

class OutputsTest : public ::testing::TestWithParam<Decoder> {
 protected:
  void SetUp() override {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '-');
    folder_ = WorkFolder(name);
    out_ = folder_ + "/out";
    std::filesystem::create_directory(folder_ + "/src");
    std::filesystem::create_directory(out_);
  }
  // An archive of sources of the sizes in the mode; its path.
  std::string Make(DWORD mode, const std::vector<size_t>& sizes, DWORD compress = 0, uint32_t seed = 40) {
    sources_ = MakeSources(folder_ + "/src", sizes, seed);
    const KeyMaterial keys(&Ids().signer, &Ids().originator, CALG_AES_128, 128, {});
    MakeArchive(folder_ + "/made.kva", mode, compress, 0, keys, sources_);
    return folder_ + "/made.kva";
  }
  std::string Write(const std::string& text, const std::string& name = "/archive.kva") {
    WriteFile(folder_ + name, text);
    return folder_ + name;
  }

  std::string folder_;
  std::string out_;
  std::vector<std::string> sources_;
};

// ---- Verdicts: the mode-3 content checksum and a missing MIC-Info. -----------------------------

struct ChecksumAlteration {
  const char* label;
  DWORD compress;
  void (*alter)(std::string& section);
};

const ChecksumAlteration kChecksumAlterations[] = {
    {"OneBodyByteInTheMiddle", 0, [](std::string& s) { s[BodyOffset(s) + (s.size() - BodyOffset(s)) / 2] ^= 0x01; }},
    {"OneIvDigit", 0,
     [](std::string& s) {
       char& digit = s[s.find("DEK-Info: AES-CBC,") + 18];
       digit = digit == '0' ? '1' : '0';
     }},
    {"CompressInfoRemoved", 1,
     [](std::string& s) {
       const Lengths lengths = LengthsOf(s);
       const std::string field = "Compress-Info: CM-1";
       s.erase(s.find(field), field.size());
       s = WithLengths(s, lengths.header - static_cast<uint32_t>(field.size()), lengths.info, lengths.body);
     }},
};

// An encrypted-only file whose content no longer gives the section's checksum is a failed
// decryption with 0xC0ED007C, and nothing of it is left; the file after it is extracted (engine).
TEST_P(OutputsTest, ContentChecksumOfEncryptedFilesIsChecked) {
  for (const ChecksumAlteration& a : kChecksumAlterations) {
    SCOPED_TRACE(a.label);
    std::filesystem::remove_all(out_);
    ArchiveParts parts = SplitArchive(ReadFile(Make(KVARCHIVE_MODE_ENCRYPTED, {5000, 300}, a.compress)));
    a.alter(parts.sections[0]);
    const Outcome o = Decode(GetParam(), Write(parts.Joined()), out_, 2);
    ASSERT_EQ(o.decrypt.size(), 2u);
    if (GetParam() == Decoder::kStream && a.compress != 0) {
      // The streaming decoder also takes compression from the information record: it restores
      // the file rightly, or fails; it never names altered content.
      if (o.decrypt[0] == 0) {
        EXPECT_EQ(ReadFile(out_ + "/f0.bin"), ReadFile(sources_[0]));
        continue;
      }
    }
    EXPECT_EQ(o.decrypt[0], KVARCHIVE_E_BAD_CHECKSUM) << std::hex << o.decrypt[0];
    EXPECT_FALSE(std::filesystem::exists(out_ + "/f0.bin"));
    if (GetParam() == Decoder::kEngine) {
      EXPECT_EQ(o.decrypt[1], 0u);
      EXPECT_EQ(Entries(out_), std::vector<std::string>{"f1.bin"});
    } else {
      EXPECT_TRUE(Entries(out_).empty());
    }
  }
}

// A signed file with content whose MIC-Info is gone did not verify: it is never "not signed".
TEST_P(OutputsTest, SignedContentWithoutMicInfoFailsVerification) {
  for (DWORD mode : {KVARCHIVE_MODE_SIGNED, KVARCHIVE_MODE_SIGNED_AND_ENCRYPTED}) {
    SCOPED_TRACE(mode);
    std::filesystem::remove_all(out_);
    ArchiveParts parts = SplitArchive(ReadFile(Make(mode, {700})));
    std::string& s = parts.sections[0];
    const size_t mic = s.find("MIC-Info:");
    ASSERT_NE(mic, std::string::npos);
    // The field and its value lines, up to the next field.
    size_t end = s.find("\r\n", mic) + 2;
    while (s[end] == ' ') end = s.find("\r\n", end) + 2;
    const Lengths lengths = LengthsOf(s);
    s.erase(mic, end - mic);
    s = WithLengths(s, lengths.header - static_cast<uint32_t>(end - mic), lengths.info, lengths.body);
    const Outcome o = Decode(GetParam(), Write(parts.Joined()), out_, 1);
    ASSERT_EQ(o.verify.size(), 1u);
    EXPECT_NE(o.verify[0], 0u);
    EXPECT_NE(o.verify[0], KVARCHIVE_S_NOT_PROCESSED);
    if (GetParam() == Decoder::kEngine) {
      EXPECT_EQ(o.verify[0], KVARCHIVE_E_INCOMPLETE_HEADER);
    }
    EXPECT_TRUE(Entries(out_).empty());
  }
}

// ---- Nothing unverified under a name. ----------------------------------------------------------

// A failed signature, a failed decryption (damaged padding) and an archive cut inside a body leave
// no file, under its name or a temporary one.
TEST_P(OutputsTest, FailedFilesLeaveNothing) {
  struct Case {
    const char* label;
    DWORD mode;
    void (*alter)(ArchiveParts& parts);
  };
  const Case cases[] = {
      {"Signature", KVARCHIVE_MODE_SIGNED, [](ArchiveParts& p) { p.sections[0][BodyOffset(p.sections[0]) + 10] ^= 4; }},
      {"Decryption", KVARCHIVE_MODE_SIGNED_AND_ENCRYPTED,
       [](ArchiveParts& p) {
         std::string& s = p.sections[0];
         s[s.size() - std::strlen("\r\n[KORVALD FILE END]\r\n") - 1] ^= 0x5A;
       }},
      {"CutArchive", KVARCHIVE_MODE_ENCRYPTED,
       [](ArchiveParts& p) {
         std::string& s = p.sections[0];
         s.resize(BodyOffset(s) + 2000);
         p.end.clear();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::filesystem::remove_all(out_);
    ArchiveParts parts = SplitArchive(ReadFile(Make(c.mode, {4000})));
    c.alter(parts);
    const Outcome o = Decode(GetParam(), Write(parts.Joined()), out_, 1);
    ASSERT_EQ(o.decrypt.size(), 1u);
    EXPECT_FALSE(o.decrypt[0] == 0 && o.verify[0] == 0);
    EXPECT_TRUE(Entries(out_).empty()) << Entries(out_).size();
  }
}

// ---- Links below the output folder. ------------------------------------------------------------

// A folder link planted in the output folder is not entered: nothing reaches its target, and the
// file is refused with 0xC0ED00A4 (the engine goes on with the next file). The output folder
// itself may be a link.
TEST_P(OutputsTest, PlantedFolderLinkIsNotFollowed) {
  // Encrypted and signed, as the replaced file list says of its files.
  const std::string made = ReadFile(Make(KVARCHIVE_MODE_SIGNED_AND_ENCRYPTED, {100, 200}));
  std::filesystem::create_directory(folder_ + "/elsewhere");
  std::filesystem::create_directory_symlink(folder_ + "/elsewhere", out_ + "/link");
  std::filesystem::create_directory_symlink(out_, folder_ + "/chosen");
  for (const std::string name : {"link/f0.bin", "link\\f0.bin", "link/../link/f0.bin", "link/sub/f0.bin"}) {
    SCOPED_TRACE(name);
    const Outcome o = Decode(GetParam(), Write(WithFileList(made, {name, "f1.bin"})), folder_ + "/chosen", 2);
    EXPECT_TRUE(Entries(folder_ + "/elsewhere").empty());
    if (GetParam() == Decoder::kEngine) {
      EXPECT_NE(o.verify[0], 0u);
      EXPECT_EQ(o.verify[1], 0u);
      EXPECT_EQ(ReadFile(out_ + "/f1.bin"), ReadFile(sources_[1]));
      std::filesystem::remove(out_ + "/f1.bin");
    } else {
      EXPECT_EQ(o.output[0], KVARCHIVE_E_OUTPUT_NOT_FOLDER)
          << std::hex << o.output[0] << " " << o.decrypt[0] << " " << o.verify[0] << " " << o.names[0];
    }
    EXPECT_EQ(Entries(out_), std::vector<std::string>{"link"});
  }
}

// A file link named like a stored file is neither written through nor, without overwrite, replaced:
// the file gets the next number. With overwrite (streaming decoder) the entry itself is replaced.
// A hard link to another file is treated the same way.
TEST_P(OutputsTest, PlantedFileLinksAreNeverWrittenThrough) {
  Make(KVARCHIVE_MODE_SIGNED, {300});
  const std::string archive = folder_ + "/made.kva";
  const std::string target = folder_ + "/target.txt";
  const std::string hardTarget = folder_ + "/hard.txt";
  for (int overwrite : {0, 1}) {
    if (overwrite != 0 && GetParam() == Decoder::kEngine) continue;
    SCOPED_TRACE(overwrite);
    for (bool hard : {false, true}) {
      std::filesystem::remove_all(out_);
      std::filesystem::create_directory(out_);
      WriteFile(target, "the user's file");
      WriteFile(hardTarget, "another file of the user");
      if (hard) {
        std::filesystem::create_hard_link(hardTarget, out_ + "/f0.bin");
      } else {
        std::filesystem::create_symlink(target, out_ + "/f0.bin");
      }
      const Outcome o = Decode(GetParam(), archive, out_, 1, overwrite);
      EXPECT_EQ(o.verify[0], 0u);
      EXPECT_EQ(ReadFile(target), "the user's file");
      EXPECT_EQ(ReadFile(hardTarget), "another file of the user");
      const std::string written = out_ + (overwrite != 0 ? "/f0.bin" : "/1f0.bin");
      EXPECT_FALSE(std::filesystem::is_symlink(written));
      EXPECT_EQ(ReadFile(written), ReadFile(sources_[0]));
      if (overwrite == 0) {
        EXPECT_EQ(std::filesystem::is_symlink(out_ + "/f0.bin"), !hard);
        EXPECT_NE(o.names[0].find("1f0.bin"), std::string::npos) << o.names[0];
      }
    }
  }
}

// ---- Names and times. --------------------------------------------------------------------------

// Control characters of a stored name become '_' on disk; the engine's record names the file written.
TEST_P(OutputsTest, ControlCharactersAreReplacedInTheWrittenName) {
  const std::string made = ReadFile(Make(KVARCHIVE_MODE_SIGNED_AND_ENCRYPTED, {50}));
  const std::string stored = std::string("a\x1b]0;x\x07") + "\r\x7f" + "/b\tc.txt";
  const Outcome o = Decode(GetParam(), Write(WithFileList(made, {stored})), out_, 1);
  EXPECT_EQ(o.verify[0], 0u);
  EXPECT_EQ(ReadFile(out_ + "/a_]0;x___/b_c.txt"), ReadFile(sources_[0]))
      << o.names[0] << " " << std::hex << o.output[0] << " " << o.verify[0];
  if (GetParam() == Decoder::kEngine) {
    EXPECT_EQ(o.names[0], "a_]0;x___/b_c.txt");
  }
}

// TimeDate-Info is unsigned 32-bit seconds: files of 2040 and 2100 get their times back.
TEST_P(OutputsTest, TimesAfter2038AreRestored) {
  for (DWORD mode : {KVARCHIVE_MODE_SIGNED, KVARCHIVE_MODE_ENCRYPTED}) {
    SCOPED_TRACE(mode);
    std::filesystem::remove_all(out_);
    sources_ = MakeSources(folder_ + "/src", {10, 20}, 3);
    const time_t times[] = {2208988800, 4102444800};  // 2040-01-01, 2100-01-01
    SetModifiedTime(sources_[0], times[0]);
    SetModifiedTime(sources_[1], times[1]);
    const KeyMaterial keys(&Ids().signer, &Ids().originator, CALG_AES_128, 128, {});
    MakeArchive(folder_ + "/made.kva", mode, 0, 0, keys, sources_);
    Decode(GetParam(), folder_ + "/made.kva", out_, 2);
    EXPECT_EQ(ModifiedTime(out_ + "/f0.bin"), times[0]);
    EXPECT_EQ(ModifiedTime(out_ + "/f1.bin"), times[1]);
    if (GetParam() == Decoder::kEngine) {
      MyStore my;
      std::filesystem::remove_all(out_);
      const Extraction x = Extract(folder_ + "/made.kva", out_, {my.get()}, 2);
      EXPECT_EQ(FileTimeOf(x.records[0]), FileTimeOf(times[0]));
      EXPECT_EQ(FileTimeOf(x.records[1]), FileTimeOf(times[1]));
    }
  }
}

// ---- Processes. --------------------------------------------------------------------------------

// Eight extractions of one archive into one folder at the same time, alternating the decoders,
// give eight distinct files, each whole.
TEST_P(OutputsTest, ConcurrentExtractionsNeverShareAFile) {
  if (GetParam() == Decoder::kStream) return;  // one run covers both decoders
  const std::string archive = Make(KVARCHIVE_MODE_SIGNED_AND_ENCRYPTED, {200000});
  const std::string content = ReadFile(sources_[0]);
  Ids();
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  std::vector<pid_t> children;
  for (int i = 0; i < 8; ++i) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(ready[1]);
      char go;
      // All start together: each waits until the parent closes the pipe.
      (void)!read(ready[0], &go, 1);
      const Outcome o = Decode(i % 2 == 0 ? Decoder::kEngine : Decoder::kStream, archive, out_, 1);
      _exit(o.decrypt.size() == 1 && o.decrypt[0] == 0 && o.verify[0] == 0 ? 0 : 1);
    }
    children.push_back(pid);
  }
  close(ready[0]);
  close(ready[1]);
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const std::vector<std::string> names = Entries(out_);
  EXPECT_EQ(names, (std::vector<std::string>{"1f0.bin", "2f0.bin", "3f0.bin", "4f0.bin", "5f0.bin", "6f0.bin",
                                             "7f0.bin", "f0.bin"}));
  for (const std::string& name : names) EXPECT_EQ(ReadFile(out_ + "/" + name), content) << name;
}

// A key kept under a passphrase in the store; its question is where the child below stops.
class ProtectedIdentity {
 public:
  explicit ProtectedIdentity(const std::string& name) {
    const std::string folder = EncodeEnvironment::root() + "/id-" + name;
    std::filesystem::create_directories(folder);
    const std::string key = folder + "/key.pem";
    const std::string cert = folder + "/cert.pem";
    EXPECT_EQ(Run("openssl req -x509 -newkey rsa:1024 -nodes -keyout " + key + " -out " + cert + " -subj /CN=" + name +
                  " -days 2 >/dev/null 2>&1"),
              0);
    EXPECT_TRUE(KvStoreImportPem(cert.c_str(), key.c_str(), nullptr, AT_KEYEXCHANGE, "pass", &context_));
  }
  ~ProtectedIdentity() { CertFreeCertificateContext(context_); }
  PCCERT_CONTEXT context() const { return context_; }

 private:
  PCCERT_CONTEXT context_ = nullptr;
};

// Tells the parent through the pipe that the extraction is under way (its output file is open,
// waiting for the key) and never answers.
int gAskedPipe = -1;
BOOL WINAPI AskAndHang(void*, LPCWSTR, DWORD, LPSTR, DWORD) {
  const char asked = 'a';
  (void)!write(gAskedPipe, &asked, 1);
  for (;;) pause();
}

// An extraction killed while its file is open leaves no final name; its temporary file stays while
// the process lives (another extraction into the folder leaves it alone), and the next extraction
// after the kill removes it.
TEST_P(OutputsTest, KilledExtractionLeavesNoNameAndItsLeftoverIsRemovedNext) {
  ProtectedIdentity locked(std::string("out-locked-") + NameOf(GetParam()));
  sources_ = MakeSources(folder_ + "/src", {3000}, 9);
  KeyMaterial keys(nullptr, nullptr, CALG_AES_128, 128, {});
  keys.both().encryption.originatorCertificate = locked.context();
  MakeArchive(folder_ + "/locked.kva", KVARCHIVE_MODE_ENCRYPTED, 0, 0, keys, sources_);
  const std::string other = Make(KVARCHIVE_MODE_SIGNED, {100}, 0, 77);  // f0.bin too, other content
  std::filesystem::rename(other, folder_ + "/other.kva");
  int asked[2];
  ASSERT_EQ(pipe(asked), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(asked[0]);
    gAskedPipe = asked[1];
    KvStoreSetPassphraseCallback(&AskAndHang, nullptr);
    Decode(GetParam(), folder_ + "/locked.kva", out_, 1);
    _exit(3);
  }
  close(asked[1]);
  char signal = 0;
  ASSERT_EQ(read(asked[0], &signal, 1), 1);
  close(asked[0]);
  std::vector<std::string> names = Entries(out_);
  ASSERT_EQ(names.size(), 1u);
  const std::string leftover = names[0];
  EXPECT_TRUE(IsTemporaryName(leftover)) << leftover;
  // While its extraction lives, another one into the folder leaves its file alone.
  Decode(GetParam(), folder_ + "/other.kva", out_, 1);
  EXPECT_TRUE(std::filesystem::exists(out_ + "/" + leftover));
  std::filesystem::remove(out_ + "/f0.bin");
  ASSERT_EQ(kill(pid, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(Entries(out_), std::vector<std::string>{leftover});
  // The next extraction into the folder removes what the killed one left.
  Decode(GetParam(), folder_ + "/other.kva", out_, 1);
  EXPECT_EQ(Entries(out_), std::vector<std::string>{"f0.bin"});
}

INSTANTIATE_TEST_SUITE_P(Decoders, OutputsTest, ::testing::Values(Decoder::kEngine, Decoder::kStream),
                         [](const ::testing::TestParamInfo<Decoder>& info) { return NameOf(info.param); });

[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new kvtest::EncodeEnvironment);

}  // namespace
}  // namespace kvtest
