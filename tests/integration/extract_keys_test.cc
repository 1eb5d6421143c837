// Which keys open an archive's files when the caller holds only some of them: a file nobody's key
// opens, a passphrase-protected key found on the second, non-silent pass, and a key container
// opened once for many files and calls.
#include <atomic>

#include "extract_test_support.h"

namespace kvtest {
namespace {

struct Identities {
  Identity signer{"keys-signer", 2048};
  Identity originator{"keys-originator", 2048};
  Identity alice{"keys-alice", 2048};
  Identity stranger{"keys-stranger", 1024};
};
Identities& Ids() {
  static Identities ids;
  return ids;
}

// A recipient whose private key is kept under a passphrase in the store.
class ProtectedIdentity {
 public:
  explicit ProtectedIdentity(const std::string& name, const char* passphrase) {
    const std::string folder = EncodeEnvironment::root() + "/id-" + name;
    std::filesystem::create_directories(folder);
    const std::string key = folder + "/key.pem";
    const std::string cert = folder + "/cert.pem";
    EXPECT_EQ(Run("openssl req -x509 -newkey rsa:1024 -nodes -keyout " + key + " -out " + cert + " -subj /CN=" + name +
                  " -days 2 >/dev/null 2>&1"),
              0);
    EXPECT_TRUE(KvStoreImportPem(cert.c_str(), key.c_str(), nullptr, AT_KEYEXCHANGE, passphrase, &context_))
        << std::hex << GetLastError();
  }
  ~ProtectedIdentity() { CertFreeCertificateContext(context_); }
  PCCERT_CONTEXT context() const { return context_; }

 private:
  PCCERT_CONTEXT context_ = nullptr;
};

// The passphrase callback: answers with the passphrase it holds (or cancels without one) and
// counts the questions.
struct Asker {
  const char* answer = nullptr;
  std::atomic<int> asked{0};

  static BOOL WINAPI Ask(void* context, LPCWSTR, DWORD, LPSTR passphrase, DWORD size) {
    Asker* self = static_cast<Asker*>(context);
    ++self->asked;
    if (self->answer == nullptr || std::strlen(self->answer) + 1 > size) return FALSE;
    std::strcpy(passphrase, self->answer);
    return TRUE;
  }
};

class PassphraseCallback {
 public:
  explicit PassphraseCallback(Asker& asker) { KvStoreSetPassphraseCallback(&Asker::Ask, &asker); }
  ~PassphraseCallback() { KvStoreSetPassphraseCallback(nullptr, nullptr); }
};

// The memory store of one protected certificate.
class ProtectedStore {
 public:
  explicit ProtectedStore(PCCERT_CONTEXT certificate)
      : store_(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr)) {
    EXPECT_TRUE(CertAddCertificateContextToStore(store_, certificate, CERT_STORE_ADD_ALWAYS, nullptr));
  }
  ~ProtectedStore() { CertCloseStore(store_, 0); }
  HCERTSTORE get() const { return store_; }

 private:
  HCERTSTORE store_;
};

// Three encrypted files for the protected recipient; the caller holds no other key.
class ExtractPassphraseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = WorkFolder(::testing::UnitTest::GetInstance()->current_test_info()->name());
    recipient_ = std::make_unique<ProtectedIdentity>("keys-protected", "open sesame");
    files_ = MakeSources(folder_, {5000, 0, 100}, 11);
    EncryptionParameters e = {};
    e.algorithm = CALG_AES_128;
    e.keyBits = 128;
    e.originatorCertificate = Ids().originator.context();
    PCERT_INFO infos[] = {recipient_->context()->pCertInfo};
    e.recipientCount = 1;
    e.recipients = infos;
    const EncoderSettings settings = {0, KVARCHIVE_MODE_ENCRYPTED, 1, 0};
    archive_ = folder_ + "/archive.kva";
    ASSERT_EQ(Encode(settings, &e, files_, archive_).state, KVARCHIVE_ENCODER_DONE);
  }

  std::string folder_;
  std::unique_ptr<ProtectedIdentity> recipient_;
  std::vector<std::string> files_;
  std::string archive_;
};

TEST_F(ExtractPassphraseTest, KeyIsAskedForOnceOnTheSecondPassForEveryFileAndCall) {
  Asker asker;
  asker.answer = "open sesame";
  PassphraseCallback callback(asker);
  ProtectedStore store(recipient_->context());
  HANDLE engine = KVArchiveCreate();
  const Extraction first = Extract(archive_, folder_ + "/out1", {store.get()}, 3, engine);
  ASSERT_TRUE(first.ok) << std::hex << first.error;
  for (size_t i = 0; i < files_.size(); ++i) {
    EXPECT_EQ(first.records[i].decryptStatus, 0u);
    EXPECT_EQ(ReadFile(folder_ + "/out1/" + first.records[i].name), ReadFile(files_[i]));
  }
  EXPECT_EQ(asker.asked, 1);
  // The engine keeps the opened container for its next call.
  const Extraction second = Extract(archive_, folder_ + "/out2", {store.get()}, 3, engine);
  EXPECT_TRUE(second.ok);
  EXPECT_EQ(asker.asked, 1);
  EXPECT_TRUE(KVArchiveRelease(engine));
  // A new engine opens it anew.
  EXPECT_TRUE(Extract(archive_, folder_ + "/out3", {store.get()}, 3).ok);
  EXPECT_EQ(asker.asked, 2);
}

TEST_F(ExtractPassphraseTest, RefusedPassphraseFailsEachFileAsADecryptionFailure) {
  Asker asker;  // cancels every question
  PassphraseCallback callback(asker);
  ProtectedStore store(recipient_->context());
  const Extraction x = Extract(archive_, folder_ + "/out", {store.get()}, 3);
  // The last file fails too, but the archive goes on after it (its end marker), so the call succeeds.
  ASSERT_TRUE(x.ok) << std::hex << x.error;
  for (const FileResult& r : x.records) {
    // The container opens; its key, asked for when it is used, is refused.
    EXPECT_EQ(r.decryptStatus, KVARCHIVE_E_UNWRAP_KEY);
    EXPECT_EQ(r.verifyStatus, KVARCHIVE_S_NOT_PROCESSED);
    EXPECT_EQ(r.cipherAlgId, static_cast<ALG_ID>(CALG_AES_128));
  }
  EXPECT_GE(asker.asked, 3);
}

// A middle file whose key nobody in the stores holds fails with 0xC0ED0024 in its record; the
// files after it are still extracted, each under its own name.
TEST(ExtractKeysTest, FileWithoutAnyKnownKeyIsSkippedAndTheNextFilesExtracted) {
  Identities& ids = Ids();
  const std::string folder = WorkFolder("no-key");
  const std::vector<std::string> files = MakeSources(folder, {1000, 2000, 3000}, 21);
  const KeyMaterial ours(nullptr, &ids.originator, CALG_AES_256, 256, {&ids.alice});
  const KeyMaterial theirs(nullptr, &ids.stranger, CALG_AES_256, 256, {});
  ArchiveParts archive = SplitArchive(MakeArchive(folder + "/ours.kva", KVARCHIVE_MODE_ENCRYPTED, 0, 1, ours, files));
  const ArchiveParts foreign =
      SplitArchive(MakeArchive(folder + "/theirs.kva", KVARCHIVE_MODE_ENCRYPTED, 0, 1, theirs, files));
  ASSERT_EQ(archive.sections.size(), 3u);
  archive.sections[1] = foreign.sections[1];
  const std::string mixed = folder + "/mixed.kva";
  WriteFile(mixed, archive.Joined());

  MemoryStore store({&ids.alice});
  const Extraction x = Extract(mixed, folder + "/out", {store.get()}, 3);
  ASSERT_TRUE(x.ok) << std::hex << x.error;
  EXPECT_EQ(x.records[0].decryptStatus, 0u);
  EXPECT_EQ(x.records[1].decryptStatus, KVARCHIVE_E_NO_MATCHING_CERT);
  EXPECT_STREQ(x.records[1].name, "f1.bin");
  EXPECT_EQ(x.records[2].decryptStatus, 0u);
  EXPECT_EQ(ReadFile(folder + "/out/f0.bin"), ReadFile(files[0]));
  EXPECT_EQ(ReadFile(folder + "/out/f2.bin"), ReadFile(files[2]));
  // The failed file's output stays as it was left (nothing of its body was written).
  EXPECT_EQ(ReadFile(folder + "/out/f1.bin"), "");
  // The outputs were last filled from the failed file's header, and an extracted file after it
  // does not fill them again.
  EXPECT_EQ(x.originatorDer, ids.stranger.der());
}

[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new EncodeEnvironment);

}  // namespace
}  // namespace kvtest
