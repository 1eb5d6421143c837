// What the encoder refuses and what it leaves on the disk, through the public interface: only
// regular sources, only RSA keys, never an archive over its own input; an archive that appears
// under its name only when it is complete (an existing one stays through failures, two encoders
// to one path give one whole archive, a killed encoder leaves nothing under the name and its
// temporary folder is removed by the next encoder); file times written as the unsigned seconds
// the header holds.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <thread>

#include "encode_test_support.h"
#include "kvlog64.h"
#include "kvlog64_capture.h"

namespace {

namespace fs = std::filesystem;
using kvtest::Identity;

[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new kvtest::EncodeEnvironment);

class EncodeSafetyTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { identity_ = new Identity("safety", 1024); }
  static void TearDownTestSuite() { delete identity_; }
  void SetUp() override {
    folder_ = kvtest::WorkFolder(::testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  std::string File(const std::string& name, const std::string& content = "some content\n") {
    const std::string path = folder_ + "/" + name;
    kvtest::WriteFile(path, content);
    return path;
  }
  // The names in the work folder.
  std::set<std::string> Names() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_)) names.insert(entry.path().filename().string());
    return names;
  }
  // A signing encoder with the given files added (each must be accepted).
  HANDLE SigningEncoder(const kvtest::KeyMaterial& keys, const std::vector<std::string>& files) {
    HANDLE encoder = KVArchiveEncoderCreate(&kSigned, keys.For(KVARCHIVE_MODE_SIGNED));
    EXPECT_NE(encoder, nullptr);
    for (const std::string& f : files) EXPECT_TRUE(KVArchiveAddFileToEncoder(encoder, f.c_str())) << f;
    return encoder;
  }
  static bool Complete(const std::string& archive, size_t sections) {
    kvtest::ArchiveView view;
    return kvtest::WalkArchive(kvtest::ReadFile(archive), false, view) && view.ended &&
           view.sections.size() == sections;
  }

  static constexpr EncoderSettings kSigned = {0, KVARCHIVE_MODE_SIGNED, 0, 0};
  static Identity* identity_;
  std::string folder_;
};

Identity* EncodeSafetyTest::identity_ = nullptr;

// ---- Sources. ----------------------------------------------------------------------------------

TEST_F(EncodeSafetyTest, OnlyRegularFilesAreAdded) {
  const std::string fifo = folder_ + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string socketLike = "/dev/null";
  const struct {
    std::string path;
    DWORD error;
  } cases[] = {
      {fifo, KVARCHIVE_E_NOT_REGULAR_FILE},
      {socketLike, KVARCHIVE_E_NOT_REGULAR_FILE},
  };
  kvtest::KeyMaterial keys(identity_, nullptr, 0, 0, {});
  HANDLE encoder = KVArchiveEncoderCreate(&kSigned, keys.For(KVARCHIVE_MODE_SIGNED));
  ASSERT_NE(encoder, nullptr);
  for (const auto& c : cases) {
    SetLastError(0);
    EXPECT_FALSE(KVArchiveAddFileToEncoder(encoder, c.path.c_str())) << c.path;
    EXPECT_EQ(GetLastError(), c.error) << c.path;
  }
  // A folder is refused as before.
  EXPECT_FALSE(KVArchiveAddFileToEncoder(encoder, folder_.c_str()));
  // The encoder goes on with the files it took: the archive holds the regular file alone.
  ASSERT_TRUE(KVArchiveAddFileToEncoder(encoder, File("plain.txt").c_str()));
  const std::string archive = folder_ + "/regular.kva";
  ASSERT_TRUE(KVArchiveEncodeToFile(encoder, archive.c_str()));
  EXPECT_EQ(kvtest::WaitForEnd(encoder).state, KVARCHIVE_ENCODER_DONE);
  EXPECT_TRUE(KVArchiveEncoderRelease(encoder));
  EXPECT_TRUE(Complete(archive, 1));
}

// A name that became a FIFO after it was added is refused by the worker without opening it for
// reading, so nothing waits; the archive already at the path stays.
TEST_F(EncodeSafetyTest, SourceReplacedByAFifoFailsWithoutWaitingAndKeepsTheOldArchive) {
  const std::string source = File("turns-fifo");
  const std::string archive = File("archive.kva", "the archive before\r\n");
  kvtest::KeyMaterial keys(identity_, nullptr, 0, 0, {});
  HANDLE encoder = SigningEncoder(keys, {File("first.txt"), source});
  fs::remove(source);
  ASSERT_EQ(mkfifo(source.c_str(), 0600), 0);
  KVLogCapture log;
  ASSERT_TRUE(KVArchiveEncodeToFile(encoder, archive.c_str()));
  EXPECT_EQ(kvtest::WaitForEnd(encoder).state, KVARCHIVE_ENCODER_FAILED);
  EXPECT_TRUE(KVArchiveEncoderRelease(encoder));
  bool reported = false;
  for (const auto& e : log.Entries())
    reported |= e.message == 87 && e.text == "ProtectFile" && e.number == KVARCHIVE_E_NOT_REGULAR_FILE;
  EXPECT_TRUE(reported);
  EXPECT_EQ(kvtest::ReadFile(archive), "the archive before\r\n");
  EXPECT_EQ(Names(), (std::set<std::string>{"archive.kva", "first.txt", "turns-fifo"}));
}

TEST_F(EncodeSafetyTest, SourceOf4GiBIsRefusedWhenAdded) {
  const std::string big = File("big.bin", "");
  fs::resize_file(big, 4ull << 30);
  kvtest::KeyMaterial keys(identity_, nullptr, 0, 0, {});
  HANDLE encoder = KVArchiveEncoderCreate(&kSigned, keys.For(KVARCHIVE_MODE_SIGNED));
  SetLastError(0);
  EXPECT_FALSE(KVArchiveAddFileToEncoder(encoder, big.c_str()));
  EXPECT_EQ(GetLastError(), KVARCHIVE_E_TOO_LARGE);
  EXPECT_TRUE(KVArchiveEncoderRelease(encoder));
  fs::remove(big);
}

// ---- Times. ------------------------------------------------------------------------------------

TEST_F(EncodeSafetyTest, TimeDateInfoIsWrittenAsTheSecondsTheHeaderCanHold) {
  const struct {
    const char* what;
    int64_t seconds;
    const char* row;  // null: no TimeDate-Info row
    bool fileSystemMayRefuse = false;
  } cases[] = {
      {"2020", 1577836800, "TimeDate-Info:   1577836800\r\n"},
      {"2040, past the signed range", 2208988800LL, "TimeDate-Info:   2208988800\r\n"},
      {"the last second of 2106", 4294967295LL, "TimeDate-Info:   4294967295\r\n"},
      {"1969, before the epoch", -86400, "TimeDate-Info:   -86400\r\n"},
      {"the first second of the signed range", -2147483648LL, "TimeDate-Info:   -2147483648\r\n"},
      {"after 2106", 4294967296LL, nullptr},
      // ext4 keeps nothing before the signed 32-bit range; tmpfs and others do.
      {"1900", -2208988800LL, nullptr, true},
  };
  kvtest::KeyMaterial keys(identity_, nullptr, 0, 0, {});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string source = File("dated.txt");
    const timespec times[2] = {{static_cast<time_t>(c.seconds), 0}, {static_cast<time_t>(c.seconds), 0}};
    struct stat status;
    if (utimensat(AT_FDCWD, source.c_str(), times, 0) != 0 || stat(source.c_str(), &status) != 0 ||
        status.st_mtime != c.seconds) {
      if (!c.fileSystemMayRefuse) ADD_FAILURE() << "this file system cannot hold the time " << c.seconds;
      continue;
    }
    const std::string archive = folder_ + "/dated.kva";
    ASSERT_EQ(kvtest::Encode(kSigned, keys.For(KVARCHIVE_MODE_SIGNED), {source}, archive).state,
              KVARCHIVE_ENCODER_DONE);
    kvtest::ArchiveView view;
    ASSERT_TRUE(kvtest::WalkArchive(kvtest::ReadFile(archive), false, view));
    ASSERT_EQ(view.sections.size(), 1u);
    const std::string& header = view.sections[0].header;
    if (c.row != nullptr) {
      EXPECT_NE(header.find(c.row), std::string::npos) << header;
    } else {
      EXPECT_EQ(header.find("TimeDate-Info"), std::string::npos) << header;
    }
    // The other rows of the file's status are there in every case.
    EXPECT_NE(header.find("Permission-Info:   "), std::string::npos) << header;
  }
}

// ---- The archive path. -------------------------------------------------------------------------

TEST_F(EncodeSafetyTest, ArchivePathThatIsAnInputIsRefusedBeforeAnythingIsWritten) {
  const std::string content = "precious input\n";
  const std::string input = File("input.txt", content);
  fs::create_directory(folder_ + "/sub");
  fs::create_symlink(input, folder_ + "/link.kva");
  fs::create_hard_link(input, folder_ + "/hard.kva");
  const std::string cases[] = {
      input, folder_ + "/./input.txt", folder_ + "/sub/../input.txt", folder_ + "/link.kva", folder_ + "/hard.kva",
  };
  kvtest::KeyMaterial keys(identity_, nullptr, 0, 0, {});
  for (const std::string& archive : cases) {
    SCOPED_TRACE(archive);
    HANDLE encoder = SigningEncoder(keys, {File("other.txt"), input});
    SetLastError(0);
    EXPECT_FALSE(KVArchiveEncodeToFile(encoder, archive.c_str()));
    EXPECT_EQ(GetLastError(), KVARCHIVE_E_ARCHIVE_IS_INPUT);
    EXPECT_TRUE(KVArchiveEncoderRelease(encoder));
    EXPECT_EQ(kvtest::ReadFile(input), content);
    EXPECT_EQ(Names(), (std::set<std::string>{"hard.kva", "input.txt", "link.kva", "other.txt", "sub"}));
  }
  // Added through the link, the input is still the same file as the archive path.
  HANDLE encoder = SigningEncoder(keys, {folder_ + "/link.kva"});
  EXPECT_FALSE(KVArchiveEncodeToFile(encoder, input.c_str()));
  EXPECT_EQ(GetLastError(), KVARCHIVE_E_ARCHIVE_IS_INPUT);
  EXPECT_TRUE(KVArchiveEncoderRelease(encoder));
  EXPECT_EQ(kvtest::ReadFile(input), content);
}

TEST_F(EncodeSafetyTest, ACompleteArchiveReplacesTheOldOneAndAReadOnlyOneIsRefused) {
  kvtest::KeyMaterial keys(identity_, nullptr, 0, 0, {});
  const std::string archive = File("archive.kva", "old\r\n");
  ASSERT_EQ(kvtest::Encode(kSigned, keys.For(KVARCHIVE_MODE_SIGNED), {File("a.txt")}, archive).state,
            KVARCHIVE_ENCODER_DONE);
  EXPECT_TRUE(Complete(archive, 1));
  EXPECT_EQ(Names(), (std::set<std::string>{"a.txt", "archive.kva"}));

  // A read-only archive cannot be replaced: refused before anything is written.
  const std::string kept = File("kept.kva", "read-only\r\n");
  fs::permissions(kept, fs::perms::owner_read);
  HANDLE encoder = SigningEncoder(keys, {File("b.txt")});
  SetLastError(0);
  EXPECT_FALSE(KVArchiveEncodeToFile(encoder, kept.c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_TRUE(KVArchiveEncoderRelease(encoder));
  EXPECT_EQ(kvtest::ReadFile(kept), "read-only\r\n");
  EXPECT_EQ(Names(), (std::set<std::string>{"a.txt", "archive.kva", "b.txt", "kept.kva"}));
  fs::permissions(kept, fs::perms::owner_all);
}

// Two encoders writing one path at once: each writes a file of its own, so the path holds one
// whole archive of either, never a mixture.
TEST_F(EncodeSafetyTest, TwoEncodersToOnePathLeaveOneWholeArchive) {
  kvtest::KeyMaterial keys(identity_, nullptr, 0, 0, {});
  const std::string one = File("one.bin", kvtest::Content(300000, 1));
  const std::string two = File("two.bin", kvtest::Content(200000, 2));
  const std::string archive = folder_ + "/shared.kva";
  for (int trial = 0; trial < 10; ++trial) {
    SCOPED_TRACE(trial);
    HANDLE a = SigningEncoder(keys, {one});
    HANDLE b = SigningEncoder(keys, {two, one});
    ASSERT_TRUE(KVArchiveEncodeToFile(a, archive.c_str()));
    ASSERT_TRUE(KVArchiveEncodeToFile(b, archive.c_str()));
    DWORD sa = 0, sb = 0;
    std::thread waitA([&] { sa = kvtest::WaitForEnd(a).state; });
    sb = kvtest::WaitForEnd(b).state;
    waitA.join();
    EXPECT_EQ(sa, KVARCHIVE_ENCODER_DONE);
    EXPECT_EQ(sb, KVARCHIVE_ENCODER_DONE);
    EXPECT_TRUE(KVArchiveEncoderRelease(a));
    EXPECT_TRUE(KVArchiveEncoderRelease(b));
    kvtest::ArchiveView view;
    ASSERT_TRUE(kvtest::WalkArchive(kvtest::ReadFile(archive), false, view));
    EXPECT_TRUE(view.ended);
    EXPECT_TRUE(view.sections.size() == 1 || view.sections.size() == 2) << view.sections.size();
    EXPECT_EQ(Names(), (std::set<std::string>{"one.bin", "shared.kva", "two.bin"}));
  }
}

// ---- Keys. -------------------------------------------------------------------------------------

// An EC certificate made by the openssl tool, as a certificate context of its own.
class EcCertificate {
 public:
  explicit EcCertificate(const std::string& folder) {
    const std::string key = folder + "/ec.key", pem = folder + "/ec.pem", der = folder + "/ec.der";
    const std::string command = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " +
                                key + " -out " + pem + " -subj /CN=ec -days 2 >/dev/null 2>&1 && openssl x509 -in " +
                                pem + " -outform DER -out " + der;
    EXPECT_EQ(kvtest::Run(command), 0) << command;
    const std::string bytes = kvtest::ReadFile(der);
    context_ =
        CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING,
                                     reinterpret_cast<const BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size()));
    EXPECT_NE(context_, nullptr);
    fs::remove(key);
    fs::remove(pem);
    fs::remove(der);
  }
  ~EcCertificate() { CertFreeCertificateContext(context_); }
  EcCertificate(const EcCertificate&) = delete;
  EcCertificate& operator=(const EcCertificate&) = delete;
  PCCERT_CONTEXT context() const { return context_; }

 private:
  PCCERT_CONTEXT context_ = nullptr;
};

TEST_F(EncodeSafetyTest, CertificatesWithoutRsaKeysAreRefusedBeforeTheArchiveExists) {
  const std::string keyFolder = folder_ + "/keys";
  fs::create_directory(keyFolder);
  EcCertificate ec(keyFolder);
  ASSERT_NE(ec.context(), nullptr);
  PCERT_INFO ecInfo = ec.context()->pCertInfo;
  PCERT_INFO rsaInfo = identity_->info();
  const std::string source = File("a.txt");
  const struct {
    const char* what;
    DWORD mode;
    PCCERT_CONTEXT signer;
    PCCERT_CONTEXT originator;
    std::vector<PCERT_INFO> recipients;
  } cases[] = {
      {"EC recipient, encrypted", KVARCHIVE_MODE_ENCRYPTED, nullptr, identity_->context(), {rsaInfo, ecInfo}},
      {"EC recipient, signed and encrypted",
       KVARCHIVE_MODE_SIGNED_AND_ENCRYPTED,
       identity_->context(),
       identity_->context(),
       {ecInfo}},
      {"EC originator", KVARCHIVE_MODE_ENCRYPTED, nullptr, ec.context(), {rsaInfo}},
      {"EC signer", KVARCHIVE_MODE_SIGNED, ec.context(), nullptr, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SignAndEncryptParameters both;
    std::memset(&both, 0, sizeof both);
    std::vector<PCERT_INFO> recipients = c.recipients;
    both.signer.signerCertificate = c.signer;
    both.encryption.algorithm = CALG_AES_128;
    both.encryption.keyBits = 128;
    both.encryption.originatorCertificate = c.originator;
    both.encryption.recipientCount = static_cast<DWORD>(recipients.size());
    both.encryption.recipients = recipients.empty() ? nullptr : recipients.data();
    const void* material = c.mode == KVARCHIVE_MODE_SIGNED      ? static_cast<const void*>(&both.signer)
                           : c.mode == KVARCHIVE_MODE_ENCRYPTED ? static_cast<const void*>(&both.encryption)
                                                                : static_cast<const void*>(&both);
    const EncoderSettings settings = {0, c.mode, 0, 0};
    HANDLE encoder = KVArchiveEncoderCreate(&settings, material);
    ASSERT_NE(encoder, nullptr);
    ASSERT_TRUE(KVArchiveAddFileToEncoder(encoder, source.c_str()));
    const std::string archive = folder_ + "/ec.kva";
    SetLastError(0);
    EXPECT_FALSE(KVArchiveEncodeToFile(encoder, archive.c_str()));
    EXPECT_EQ(GetLastError(), KVARCHIVE_E_KEY_NOT_RSA);
    EXPECT_TRUE(KVArchiveEncoderRelease(encoder));
    EXPECT_EQ(Names(), (std::set<std::string>{"a.txt", "keys"}));
  }
}

// ---- A killed encoder. -------------------------------------------------------------------------

// The child's log sink: once the worker starts protecting a file (its temporary folder and the
// temporary archive exist), it tells the parent and stops the worker there until it is killed.
struct HoldContext {
  int ready;
};

void HoldAtStartProtect(const KVLogRecord* record, void* context) {
  if (record->message != 86 || record->text == nullptr || std::string(record->text) != "File::StartProtect") return;
  const char ok = 'y';
  if (write(static_cast<HoldContext*>(context)->ready, &ok, 1) != 1) _exit(3);
  for (;;) pause();
}

TEST_F(EncodeSafetyTest, AKilledEncoderLeavesNoArchiveAndTheNextRemovesItsTemporaryFolder) {
  kvtest::KeyMaterial keys(identity_, nullptr, 0, 0, {});
  // Only compressed bodies pass through a temporary folder; uncompressed ones go straight into the
  // temporary archive.
  static constexpr EncoderSettings kSignedCompressed = {0, KVARCHIVE_MODE_SIGNED, 1, 0};
  for (const EncoderSettings* settings : {&kSignedCompressed, &kSigned}) {
    const bool compressed = settings->compress != 0;
    SCOPED_TRACE(compressed ? "compressed" : "uncompressed");
    const std::string archive = File("killed.kva", "the archive before\r\n");
    const std::string source = File("a.txt", kvtest::Content(100000, 7));
    ASSERT_TRUE(fs::is_empty(kvtest::TempFolder()));
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(ready[0]);
      HoldContext hold{ready[1]};
      KVLogSetSink(&HoldAtStartProtect, &hold);
      HANDLE encoder = KVArchiveEncoderCreate(settings, keys.For(KVARCHIVE_MODE_SIGNED));
      if (encoder == nullptr || !KVArchiveAddFileToEncoder(encoder, source.c_str()) ||
          !KVArchiveEncodeToFile(encoder, archive.c_str())) {
        const char failed = 'n';
        if (write(ready[1], &failed, 1) != 1) _exit(4);
        _exit(2);
      }
      for (;;) pause();
    }
    close(ready[1]);
    char ok = 0;
    EXPECT_EQ(read(ready[0], &ok, 1), 1);
    close(ready[0]);
    EXPECT_EQ(ok, 'y');
    // The worker holds its temporary folder (compressed only) and its temporary archive beside the
    // archive.
    std::vector<fs::path> held;
    for (const auto& entry : fs::directory_iterator(kvtest::TempFolder())) held.push_back(entry.path());
    EXPECT_EQ(held.size(), compressed ? 1u : 0u);
    EXPECT_EQ(Names().size(), 3u);

    // Killed before anything is asserted on, so that no failure leaves the child behind.
    ASSERT_EQ(kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    // Nothing of the killed run carries the archive's name.
    EXPECT_EQ(kvtest::ReadFile(archive), "the archive before\r\n");
    for (const fs::path& folder : held) EXPECT_TRUE(fs::is_directory(folder));

    // The next encoder, here to another path, removes the dead one's folder, then its own.
    const std::string next = folder_ + "/next.kva";
    ASSERT_EQ(kvtest::Encode(*settings, keys.For(KVARCHIVE_MODE_SIGNED), {source}, next).state, KVARCHIVE_ENCODER_DONE);
    for (const fs::path& folder : held) EXPECT_FALSE(fs::exists(folder));
    EXPECT_TRUE(fs::is_empty(kvtest::TempFolder()));
    EXPECT_TRUE(Complete(next, 1));
    fs::remove(next);
  }
}

}  // namespace
