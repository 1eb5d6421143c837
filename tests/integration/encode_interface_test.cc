// The encoder family's answers at its edges, through the public interface: what it refuses and
// with which code, what it writes for no files and for the names it stores, how a failing worker
// ends the archive and says why in the log, and which provider contexts it releases.
#include <filesystem>

#include "asn1/asn1_value.h"
#include "asn1/kv_file_archive.h"
#include "encode_test_support.h"
#include "kvlog64_capture.h"

namespace {

using kvtest::Identity;

// A last error that no call sets, so that an untouched value is recognisable.
constexpr DWORD kSentinel = 0x1234;

// The fixture of every test here: two identities shared by the whole suite and a work folder per
// test. A test fills a KeyMaterial, writes its sources with File and either lets kvtest::Encode
// run to the end state or drives the encoder handle itself, where the order is create, add files,
// encode, wait for the worker, release. ListedNames then reads back what the archive says it
// holds.
class EncodeInterfaceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    identity_ = new Identity("interface", 1024);
    recipient_ = new Identity("interface-recipient", 1024);
  }
  static void TearDownTestSuite() {
    delete identity_;
    delete recipient_;
  }
  void SetUp() override {
    // googletest knows the current test only while one is set up or runs, so the folder is chosen
    // here and not in SetUpTestSuite, where current_test_info() gives null.
    folder_ = kvtest::WorkFolder(::testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  std::string File(const std::string& name, const std::string& content = "some content\n") {
    const std::string path = folder_ + "/" + name;
    kvtest::WriteFile(path, content);
    return path;
  }
  // The names the archive's file list holds.
  static std::vector<std::string> ListedNames(const std::string& archive) {
    // The false says that the archive is not armoured, so this helper fits archives written with
    // armour 0. The list goes from base64 text to DER bytes to the decoded record. Failures are
    // reported with EXPECT, because ASSERT cannot be used in a function that returns a value, and
    // the code therefore runs on after one.
    kvtest::ArchiveView view;
    EXPECT_TRUE(kvtest::WalkArchive(kvtest::ReadFile(archive), false, view));
    const std::string der = kvtest::Base64Decode(view.fileList);
    kv::FileArchive* decoded = nullptr;
    EXPECT_EQ(kv::DecodeFileArchive(reinterpret_cast<const uint8_t*>(der.data()), static_cast<uint32_t>(der.size()),
                                    &decoded),
              0);
    kv::Asn1Ptr<kv::FileArchive> list(decoded);
    std::vector<std::string> names;
    // After a failed decoding the list is null and the loop is skipped, so an empty result means
    // an empty list only together with the checks above. A name is taken up to its first zero
    // byte.
    for (int i = 0; list && i < sk_FileArchiveEntry_num(list->entries); ++i)
      names.emplace_back(
          reinterpret_cast<const char*>(ASN1_STRING_get0_data(sk_FileArchiveEntry_value(list->entries, i)->fileName)));
    return names;
  }

  static Identity* identity_;
  static Identity* recipient_;
  std::string folder_;
};

Identity* EncodeInterfaceTest::identity_ = nullptr;
Identity* EncodeInterfaceTest::recipient_ = nullptr;

TEST_F(EncodeInterfaceTest, NoFilesGiveAnEmptyListAndTheEnd) {
  kvtest::KeyMaterial keys(identity_, nullptr, 0, 0, {});
  // The last three fields are the mode, compression and armour, here signed with both off. Signing
  // needs no cipher, which is why the key material above has zeros for algorithm and key bits.
  const EncoderSettings settings = {0, KVARCHIVE_MODE_SIGNED, 0, 0};
  const std::string archive = folder_ + "/empty.kva";
  EXPECT_EQ(kvtest::Encode(settings, keys.For(KVARCHIVE_MODE_SIGNED), {}, archive).state, KVARCHIVE_ENCODER_DONE);
  // The list record 30 05 02 01 00 30 00: version 0 and no entry.
  EXPECT_EQ(
      kvtest::ReadFile(archive),
      "[KORVALD ARCHIVE START]\r\nQXFAaa////8w==AAAADA==AAoxPA==\r\n\r\nMAUCAQAwAA==\r\n[KORVALD ARCHIVE END]\r\n");
}

TEST_F(EncodeInterfaceTest, StoredNamesAreCutAtTheLastBackslashElseTheLastSlash) {
  kvtest::KeyMaterial keys(identity_, nullptr, 0, 0, {});
  const EncoderSettings settings = {0, KVARCHIVE_MODE_SIGNED, 0, 0};
  const std::string archive = folder_ + "/names.kva";
  std::filesystem::create_directory(folder_ + "/sub");
  // The first file lies in folder_ itself, since a backslash is an ordinary character of a file
  // name here: folder_/data\report.txt is cut after the backslash, although a slash comes earlier,
  // and gives report.txt. folder_/sub/plain.txt has no backslash and is cut after its last slash,
  // which gives plain.txt.
  const std::vector<std::string> files = {File("data\\report.txt"), File("sub/plain.txt")};
  ASSERT_EQ(kvtest::Encode(settings, keys.For(KVARCHIVE_MODE_SIGNED), files, archive).state, KVARCHIVE_ENCODER_DONE);
  EXPECT_EQ(ListedNames(archive), (std::vector<std::string>{"report.txt", "plain.txt"}));
}

TEST_F(EncodeInterfaceTest, DeletedSourceFailsWithoutCreatingTheArchive) {
  kvtest::KeyMaterial keys(identity_, nullptr, 0, 0, {});
  const EncoderSettings settings = {0, KVARCHIVE_MODE_SIGNED, 0, 0};
  HANDLE encoder = KVArchiveEncoderCreate(&settings, keys.For(KVARCHIVE_MODE_SIGNED));
  const std::string source = File("gone.txt");
  // Adding succeeds while the file still exists; it is removed afterwards so that the failure
  // falls to the encode call.
  ASSERT_TRUE(KVArchiveAddFileToEncoder(encoder, source.c_str()));
  std::filesystem::remove(source);
  KVLogCapture log;
  const std::string archive = folder_ + "/never.kva";
  EXPECT_FALSE(KVArchiveEncodeToFile(encoder, archive.c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
  EXPECT_TRUE(log.Logged(55, KVLOG_ERROR));
  EXPECT_TRUE(log.Logged(26, KVLOG_ERROR));
  EXPECT_FALSE(std::filesystem::exists(archive));
  EXPECT_TRUE(KVArchiveEncoderRelease(encoder));
}

TEST_F(EncodeInterfaceTest, UnsupportedAlgorithmFailsBeforeAnythingIsWritten) {
  // CALG_AES is the general AES identifier, not CALG_AES_256, and a key length of 256 does not
  // make up for that. Adding a file still passes; the algorithm is refused by the encode call,
  // before the archive is created.
  kvtest::KeyMaterial keys(nullptr, identity_, CALG_AES, 256, {});
  const EncoderSettings settings = {0, KVARCHIVE_MODE_ENCRYPTED, 0, 0};
  HANDLE encoder = KVArchiveEncoderCreate(&settings, keys.For(KVARCHIVE_MODE_ENCRYPTED));
  ASSERT_TRUE(KVArchiveAddFileToEncoder(encoder, File("a.txt").c_str()));
  const std::string archive = folder_ + "/never.kva";
  EXPECT_FALSE(KVArchiveEncodeToFile(encoder, archive.c_str()));
  EXPECT_EQ(GetLastError(), KVARCHIVE_E_UNSUPPORTED_CIPHER);
  EXPECT_FALSE(std::filesystem::exists(archive));
  EXPECT_TRUE(KVArchiveEncoderRelease(encoder));
}

TEST_F(EncodeInterfaceTest, SecondEncodingIsRefusedAndLeavesTheFirstArchive) {
  kvtest::KeyMaterial keys(identity_, nullptr, 0, 0, {});
  const EncoderSettings settings = {0, KVARCHIVE_MODE_SIGNED, 1, 1};
  HANDLE encoder = KVArchiveEncoderCreate(&settings, keys.For(KVARCHIVE_MODE_SIGNED));
  ASSERT_TRUE(KVArchiveAddFileToEncoder(encoder, File("a.txt").c_str()));
  const std::string archive = folder_ + "/first.kva";
  ASSERT_TRUE(KVArchiveEncodeToFile(encoder, archive.c_str()));
  // The worker writes the archive after the encode call has returned, so its bytes are final, and
  // can serve as the reference below, only once this wait is over.
  ASSERT_EQ(kvtest::WaitForEnd(encoder).state, KVARCHIVE_ENCODER_DONE);
  const std::string written = kvtest::ReadFile(archive);

  // Opened after the first encoding, so that the count of 3 below covers just the three refused
  // calls: encoding to the same path, encoding to a new path and adding a file.
  KVLogCapture log;
  EXPECT_FALSE(KVArchiveEncodeToFile(encoder, archive.c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FUNCTION));
  EXPECT_FALSE(KVArchiveEncodeToFile(encoder, (folder_ + "/second.kva").c_str()));
  EXPECT_FALSE(KVArchiveAddFileToEncoder(encoder, File("b.txt").c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FUNCTION));
  EXPECT_EQ(log.Count(87, KVLOG_ERROR), 3u);
  EXPECT_EQ(kvtest::ReadFile(archive), written);
  EXPECT_FALSE(std::filesystem::exists(folder_ + "/second.kva"));
  WORD current = 0, index = 0, total = 0;
  EXPECT_EQ(KVArchiveGetEncodeStatus(encoder, 0, &current, &index, &total), KVARCHIVE_ENCODER_DONE);
  EXPECT_TRUE(KVArchiveEncoderRelease(encoder));
}

TEST_F(EncodeInterfaceTest, PathsThatAreNoFileAreRefused) {
  kvtest::KeyMaterial keys(identity_, nullptr, 0, 0, {});
  const EncoderSettings settings = {0, KVARCHIVE_MODE_SIGNED, 0, 0};
  HANDLE encoder = KVArchiveEncoderCreate(&settings, keys.For(KVARCHIVE_MODE_SIGNED));
  // Set first because a refused folder leaves the last error alone; without a known value before
  // the call, an old error could pass for its answer.
  SetLastError(kSentinel);
  EXPECT_FALSE(KVArchiveAddFileToEncoder(encoder, folder_.c_str()));
  EXPECT_EQ(GetLastError(), kSentinel);  // a folder's attributes were read: no error of its own
  EXPECT_FALSE(KVArchiveAddFileToEncoder(encoder, (folder_ + "/missing.txt").c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // Nothing was added: the archive lists no file.
  const std::string archive = folder_ + "/none.kva";
  // A refused path does not spoil the encoder: it still encodes, with the result of an encoder
  // that was given no files.
  ASSERT_TRUE(KVArchiveEncodeToFile(encoder, archive.c_str()));
  EXPECT_EQ(kvtest::WaitForEnd(encoder).state, KVARCHIVE_ENCODER_DONE);
  EXPECT_TRUE(KVArchiveEncoderRelease(encoder));
  EXPECT_TRUE(ListedNames(archive).empty());
}

// Encoders that lack their settings or the key material of their mode refuse files and encoding.
TEST_F(EncodeInterfaceTest, EncodersWithoutRecordsRefuseToWork) {
  kvtest::KeyMaterial complete(identity_, identity_, CALG_AES_128, 128, {recipient_});
  kvtest::KeyMaterial noCertificates(nullptr, nullptr, CALG_AES_128, 128, {});
  // A copy, so that taking the array away here leaves the complete key material intact for the
  // first case. The copy keeps its recipient count of 1 and loses the pointer, which is the
  // contradiction the last case is about.
  SignAndEncryptParameters countWithoutArray = complete.both();
  countWithoutArray.encryption.recipients = nullptr;
  const EncoderSettings signedOnly = {0, KVARCHIVE_MODE_SIGNED, 0, 0};
  const EncoderSettings encrypted = {0, KVARCHIVE_MODE_ENCRYPTED, 0, 0};
  const EncoderSettings both = {0, KVARCHIVE_MODE_SIGNED_AND_ENCRYPTED, 0, 0};
  const struct {
    const char* what;
    const EncoderSettings* settings;
    const void* keys;
  } cases[] = {
      {"no settings", nullptr, complete.For(KVARCHIVE_MODE_SIGNED)},
      {"no key material", &signedOnly, nullptr},
      {"no signer certificate", &signedOnly, noCertificates.For(KVARCHIVE_MODE_SIGNED)},
      {"no originator certificate", &encrypted, noCertificates.For(KVARCHIVE_MODE_ENCRYPTED)},
      {"no certificates", &both, noCertificates.For(KVARCHIVE_MODE_SIGNED_AND_ENCRYPTED)},
      {"a recipient count without recipients", &both, &countWithoutArray},
  };
  const std::string source = File("a.txt");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HANDLE encoder = KVArchiveEncoderCreate(c.settings, c.keys);
    // Creation gives a handle even for unusable input; the lack shows in the later calls, and the
    // handle must be released like a working one.
    ASSERT_NE(encoder, nullptr);
    // One capture per case: its count starts from nothing, and the add and the encode call account
    // for the two entries expected.
    KVLogCapture log;
    EXPECT_FALSE(KVArchiveAddFileToEncoder(encoder, source.c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    const std::string archive = folder_ + "/never.kva";
    EXPECT_FALSE(KVArchiveEncodeToFile(encoder, archive.c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(log.Count(87, KVLOG_ERROR), 2u);
    EXPECT_FALSE(std::filesystem::exists(archive));
    EXPECT_TRUE(KVArchiveEncoderRelease(encoder));
  }
}

// A source that ends before the size it had when it was opened (a kernel file reports 4096 bytes
// and holds a few) ends the encoding as failed, with the reason in the log.
TEST_F(EncodeInterfaceTest, SourceShorterThanItsSizeFailsTheEncoding) {
  const char* kShrinking = "/sys/devices/system/cpu/online";
  // Existence is checked first because file_size throws for a missing path. The test has a meaning
  // only where the reported size is greater than the number of bytes read.
  if (!std::filesystem::exists(kShrinking) ||
      std::filesystem::file_size(kShrinking) <= kvtest::ReadFile(kShrinking).size())
    GTEST_SKIP() << "no file that reads shorter than its size";
  kvtest::KeyMaterial keys(identity_, nullptr, 0, 0, {});
  const EncoderSettings settings = {0, KVARCHIVE_MODE_SIGNED, 0, 0};
  const std::string archive = folder_ + "/short.kva";
  KVLogCapture log;
  EXPECT_EQ(kvtest::Encode(settings, keys.For(KVARCHIVE_MODE_SIGNED), {kShrinking}, archive).state,
            KVARCHIVE_ENCODER_FAILED);
  bool reported = false;
  for (const auto& e : log.Entries())
    reported |= e.message == 87 && e.text == "ProtectFile" && e.number == static_cast<unsigned>(ERROR_HANDLE_EOF);
  EXPECT_TRUE(reported);
  // A failed archive is removed: nothing cut short is left under its name.
  EXPECT_FALSE(std::filesystem::exists(archive));
}

// A mode that protects nothing is accepted when files are added, and fails when they are protected.
TEST_F(EncodeInterfaceTest, UnknownModeFailsInTheWorkerWithItsCodeLogged) {
  // Mode 7 comes with no key material at all. The signed mode would answer that with
  // ERROR_INVALID_PARAMETER on the first call, while this mode gets as far as the worker.
  const EncoderSettings settings = {0, 7, 0, 0};
  const std::string archive = folder_ + "/mode7.kva";
  KVLogCapture log;
  EXPECT_EQ(kvtest::Encode(settings, nullptr, {File("a.txt")}, archive).state, KVARCHIVE_ENCODER_FAILED);
  size_t startProtect = 0, protectFile = 0;
  for (const auto& e : log.Entries()) {
    if (e.message != 87 || e.number != KVARCHIVE_E_BAD_MODE) continue;
    // A comparison adds 0 or 1, so the sums count entries: the bad mode must be logged once by
    // each of the two steps, not repeated on the way up.
    startProtect += e.text == "StartProtect";
    protectFile += e.text == "ProtectFile";
  }
  EXPECT_EQ(startProtect, 1u);
  EXPECT_EQ(protectFile, 1u);
  EXPECT_FALSE(std::filesystem::exists(archive));
}

// The caller's session context is borrowed; the caller's signer context gets one reference from
// the encoder, which the release drops.
TEST_F(EncodeInterfaceTest, CallerContextsAreBorrowedOrReleasedOnce) {
  HCRYPTPROV session = 0, signing = 0;
  ASSERT_TRUE(kvtest::AcquireAesContext(&session));  // where Windows makes AES keys
  ASSERT_TRUE(CryptAcquireContextW(&signing, nullptr, MS_ENHANCED_PROV_W, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));
  kvtest::KeyMaterial keys(identity_, identity_, CALG_AES_128, 128, {recipient_});
  keys.both().encryption.sessionContext = session;
  keys.both().signer.context = signing;
  const EncoderSettings settings = {0, KVARCHIVE_MODE_SIGNED_AND_ENCRYPTED, 0, 0};
  // Two files, so that a context released once per file instead of once per encoder would show in
  // the checks below.
  EXPECT_EQ(kvtest::Encode(settings, keys.For(KVARCHIVE_MODE_SIGNED_AND_ENCRYPTED), {File("a.txt"), File("b.txt")},
                           folder_ + "/contexts.kva")
                .state,
            KVARCHIVE_ENCODER_DONE);
  BYTE random[4];
  EXPECT_TRUE(CryptGenRandom(session, sizeof random, random));
  EXPECT_TRUE(CryptReleaseContext(session, 0));
  EXPECT_FALSE(CryptReleaseContext(session, 0));  // the last reference was the caller's
  // The count goes from the caller's 1 to 2 while the encoder holds its reference and back to 1 on
  // its release, so this call succeeds and the next one finds nothing left.
  EXPECT_TRUE(CryptReleaseContext(signing, 0));
  EXPECT_FALSE(CryptReleaseContext(signing, 0));  // the encoder's reference is gone with it
}

// Registered during static initialisation, before the tests run; googletest takes ownership and
// deletes the environment. The variable exists to make the call and is not read.
[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new kvtest::EncodeEnvironment);

}  // namespace
