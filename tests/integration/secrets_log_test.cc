// Secrets stay secret: every mode is encoded, extracted and stream-decoded with logging to a file,
// with a recipient and signer key kept under a passphrase. Neither the log nor any file the library
// leaves (archives, outputs, the store, the temporary folder) holds a session key, the private key,
// the passphrase or a raw content digest, in any of the forms they take. The encoder's temporary
// folder is gone after encoding in every outcome.
#include <openssl/core_names.h>
#include <openssl/sha.h>

#include <algorithm>

#include "stream_test_support.h"

namespace kvtest {
namespace {

constexpr char kPassphrase[] = "Tq9-guarded-passphrase-81";

// The program's folders, with the log of every library call in it.
class SecretsEnvironment : public EncodeEnvironment {
 public:
  void SetUp() override {
    EncodeEnvironment::SetUp();
    setenv("KVARCHIV_LOG", LogPath().c_str(), 1);
  }
  static std::string LogPath() { return root() + "/kvarchiv.log"; }
};

BOOL WINAPI GivePassphrase(void*, LPCWSTR, DWORD, LPSTR passphrase, DWORD size) {
  if (size < sizeof kPassphrase) return FALSE;
  std::memcpy(passphrase, kPassphrase, sizeof kPassphrase);
  return TRUE;
}

// A key kept in the store under the passphrase, with its certificate; the PEM files stay for the
// test's own view of the key.
class GuardedIdentity {
 public:
  GuardedIdentity() {
    const std::string folder = EncodeEnvironment::root() + "/id-guarded";
    std::filesystem::create_directories(folder);
    key_ = folder + "/key.pem";
    cert_ = folder + "/cert.pem";
    EXPECT_EQ(Run("openssl req -x509 -newkey rsa:1024 -nodes -keyout " + key_ + " -out " + cert_ +
                  " -subj /CN=guarded -days 2 >/dev/null 2>&1"),
              0);
    EXPECT_TRUE(KvStoreImportPem(cert_.c_str(), key_.c_str(), nullptr, AT_KEYEXCHANGE, kPassphrase, &context_))
        << std::hex << GetLastError();
    KvStoreSetPassphraseCallback(GivePassphrase, nullptr);
  }
  ~GuardedIdentity() {
    KvStoreSetPassphraseCallback(nullptr, nullptr);
    CertFreeCertificateContext(context_);
  }
  PCCERT_CONTEXT context() const { return context_; }
  PCERT_INFO info() const { return context_->pCertInfo; }
  const std::string& keyPath() const { return key_; }

 private:
  std::string key_, cert_;
  PCCERT_CONTEXT context_ = nullptr;
};

std::string Hex(const std::string& bytes, bool upper) {
  static const char* digits[] = {"0123456789abcdef", "0123456789ABCDEF"};
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[upper][c >> 4];
    out += digits[upper][c & 15];
  }
  return out;
}

std::string Reversed(std::string s) { return std::string(s.rbegin(), s.rend()); }

// A secret's forms: its bytes and their reverse (CryptoAPI order), each raw, in hexadecimal and in
// Base64 (whose text changes with the offset, so each of the three alignments is a form).
void AddForms(std::vector<std::pair<std::string, std::string>>& needles, const std::string& what,
              const std::string& bytes) {
  for (const std::string& b : {bytes, Reversed(bytes)}) {
    needles.push_back({what + " (raw)", b});
    needles.push_back({what + " (hex)", Hex(b, true)});
    needles.push_back({what + " (hex)", Hex(b, false)});
    for (size_t shift = 0; shift < 3 && b.size() > shift + 6; ++shift) {
      const std::string text = Base64Encode(b.substr(shift));
      needles.push_back({what + " (Base64)", text.substr(0, text.size() - 4)});
    }
  }
}

// The value of the first header field named field after from: its continuation lines joined.
std::string FieldValue(const std::string& header, const std::string& field, size_t from = 0) {
  size_t p = header.find(field, from);
  if (p == std::string::npos) return std::string();
  std::string value = header.substr(p + field.size(), header.find("\r\n", p) - p - field.size());
  for (p = header.find("\r\n", p) + 2; p < header.size() && header[p] == ' '; p = header.find("\r\n", p) + 2) {
    value += header.substr(p + 1, header.find("\r\n", p) - p - 1);
  }
  return value;
}

std::string Sha1(const std::string& data) {
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  return std::string(reinterpret_cast<char*>(digest), sizeof digest);
}

// The private exponent of a PEM key, big-endian.
std::string PrivateExponent(const std::string& keyPath) {
  BIO* bio = BIO_new_file(keyPath.c_str(), "r");
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  BIGNUM* d = nullptr;
  EXPECT_EQ(EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_D, &d), 1);
  std::string bytes(BN_num_bytes(d), '\0');
  BN_bn2bin(d, reinterpret_cast<unsigned char*>(bytes.data()));
  BN_clear_free(d);
  EVP_PKEY_free(key);
  return bytes;
}

// RSA PKCS #1 v1.5 decryption with the PEM key, of the bytes as stored or, failing that, reversed
// (CryptoAPI order); empty when neither decrypts.
std::string RsaUnwrap(const std::string& keyPath, const std::string& wrapped) {
  BIO* bio = BIO_new_file(keyPath.c_str(), "r");
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  std::string out;
  for (const std::string& cipher : {wrapped, Reversed(wrapped)}) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    std::string plain(EVP_PKEY_get_size(key), '\0');
    size_t n = plain.size();
    const bool ok = EVP_PKEY_decrypt_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
                    EVP_PKEY_decrypt(ctx, reinterpret_cast<unsigned char*>(plain.data()), &n,
                                     reinterpret_cast<const unsigned char*>(cipher.data()), cipher.size()) == 1;
    EVP_PKEY_CTX_free(ctx);
    if (ok) {
      out = plain.substr(0, n);
      break;
    }
  }
  EVP_PKEY_free(key);
  return out;
}

// Every regular file below folder.
std::vector<std::string> FilesBelow(const std::string& folder) {
  std::vector<std::string> files;
  for (const std::string& name : Listing(folder))
    if (name.back() != '/') files.push_back(folder + "/" + name);
  return files;
}

struct Form {
  const char* label;
  DWORD mode, compress, armour;
};
const Form kForms[] = {
    {"Signed", KVARCHIVE_MODE_SIGNED, 1, 1},
    {"EncryptedRaw", KVARCHIVE_MODE_ENCRYPTED, 0, 0},
    {"EncryptedCompressedArmoured", KVARCHIVE_MODE_ENCRYPTED, 1, 1},
    {"SignedAndEncrypted", KVARCHIVE_MODE_SIGNED_AND_ENCRYPTED, 0, 0},
    {"SignedAndEncryptedCompressedArmoured", KVARCHIVE_MODE_SIGNED_AND_ENCRYPTED, 1, 1},
};

TEST(SecretsLogTest, NoSecretInTheLogOrInAnyFileLeftBehind) {
  GuardedIdentity guarded;
  const std::string folder = WorkFolder("secrets");
  std::filesystem::create_directory(folder + "/src");
  const std::vector<std::string> sources = MakeSources(folder + "/src", {1500, 200}, 11);
  std::vector<std::pair<std::string, std::string>> needles;
  AddForms(needles, "passphrase", kPassphrase);
  AddForms(needles, "private exponent", PrivateExponent(guarded.keyPath()));
  // The key file's Base64 lines, any of which would show the key written out.
  const std::string pem = ReadFile(guarded.keyPath());
  for (size_t p = pem.find('\n') + 1; p < pem.size() && pem.compare(p, 5, "-----") != 0; p = pem.find('\n', p) + 1) {
    needles.push_back({"private key file line", pem.substr(p, pem.find('\n', p) - p)});
  }
  for (const std::string& s : sources) AddForms(needles, "digest of " + s, Sha1(ReadFile(s)));

  for (const Form& form : kForms) {
    SCOPED_TRACE(form.label);
    const std::string archive = folder + "/" + form.label + ".kva";
    SignAndEncryptParameters both;
    std::memset(&both, 0, sizeof both);
    PCERT_INFO recipients[1] = {guarded.info()};
    both.signer.signerCertificate = guarded.context();
    both.encryption = {0, CALG_AES_128, 128, guarded.context(), 0, 1, recipients};
    const void* keys = form.mode == KVARCHIVE_MODE_SIGNED      ? static_cast<const void*>(&both.signer)
                       : form.mode == KVARCHIVE_MODE_ENCRYPTED ? static_cast<const void*>(&both.encryption)
                                                               : static_cast<const void*>(&both);
    const EncoderSettings settings = {0, form.mode, form.compress, form.armour};
    ASSERT_EQ(Encode(settings, keys, sources, archive).state, KVARCHIVE_ENCODER_DONE);
    EXPECT_TRUE(Listing(TempFolder()).empty()) << "the encoder's temporary folder stayed";

    // Each file's session key, unwrapped from the originator's Key-Info with the private key.
    const ArchiveParts parts = SplitArchive(ReadFile(archive));
    for (size_t i = 0; form.mode != KVARCHIVE_MODE_SIGNED && i < parts.sections.size(); ++i) {
      const std::string& section = parts.sections[i];
      const std::string wrapped = Base64Decode(FieldValue(section, "Key-Info: RSA,", section.find("Originator-")));
      const std::string key = RsaUnwrap(guarded.keyPath(), wrapped);
      ASSERT_EQ(key.size(), 16u) << "no AES-128 key unwrapped for file " << i;
      AddForms(needles, std::string("session key of ") + form.label, key);
    }

    const Extraction x = Extract(archive, folder + "/out-" + form.label, {MyStore().get()}, 2);
    EXPECT_TRUE(x.ok) << std::hex << x.error;
    StreamOptions options;
    options.folder = folder + "/stream-" + form.label;
    EXPECT_EQ(StreamDecode(archive, options).state, KVARCHIVE_DECODER_FINISHED);
  }

  const std::string log = ReadFile(SecretsEnvironment::LogPath());
  ASSERT_GT(std::count(log.begin(), log.end(), '\n'), 10) << "the calls were not logged";
  std::vector<std::string> left = {SecretsEnvironment::LogPath()};
  for (const std::string& below : {folder, TempFolder(), EncodeEnvironment::root() + "/store"}) {
    for (const std::string& f : FilesBelow(below))
      if (f.find("/src/") == std::string::npos) left.push_back(f);
  }
  for (const std::string& path : left) {
    const std::string bytes = ReadFile(path);
    for (const auto& [what, needle] : needles) {
      EXPECT_EQ(bytes.find(needle), std::string::npos) << what << " in " << path;
    }
  }
}

// The encoder's temporary folder goes in every outcome: a finished archive, a source gone before
// encoding, an archive that cannot be created, and a cancelled encoding.
TEST(SecretsLogTest, TemporaryFolderIsGoneInEveryOutcome) {
  GuardedIdentity guarded;
  const std::string folder = WorkFolder("outcomes");
  std::filesystem::create_directory(folder + "/src");
  const std::vector<std::string> sources = MakeSources(folder + "/src", {5000, 8 << 20}, 13);
  PCERT_INFO recipients[1] = {guarded.info()};
  const EncryptionParameters keys = {0, CALG_AES_128, 128, guarded.context(), 0, 1, recipients};
  const EncoderSettings settings = {0, KVARCHIVE_MODE_ENCRYPTED, 1, 0};

  {  // finished
    ASSERT_EQ(Encode(settings, &keys, {sources[0]}, folder + "/done.kva").state, KVARCHIVE_ENCODER_DONE);
    EXPECT_TRUE(Listing(TempFolder()).empty()) << "after a finished encoding";
  }
  {  // a source removed after it was added
    const std::string gone = folder + "/gone.bin";
    WriteFile(gone, "soon gone");
    HANDLE encoder = KVArchiveEncoderCreate(&settings, &keys);
    ASSERT_TRUE(KVArchiveAddFileToEncoder(encoder, gone.c_str()));
    std::filesystem::remove(gone);
    EXPECT_FALSE(KVArchiveEncodeToFile(encoder, (folder + "/gone.kva").c_str()));
    EXPECT_TRUE(KVArchiveEncoderRelease(encoder));
    EXPECT_TRUE(Listing(TempFolder()).empty()) << "after a missing source";
  }
  {  // an archive path that names a folder
    HANDLE encoder = KVArchiveEncoderCreate(&settings, &keys);
    ASSERT_TRUE(KVArchiveAddFileToEncoder(encoder, sources[0].c_str()));
    EXPECT_FALSE(KVArchiveEncodeToFile(encoder, (folder + "/src").c_str()));
    EXPECT_TRUE(KVArchiveEncoderRelease(encoder));
    EXPECT_TRUE(Listing(TempFolder()).empty()) << "after an archive that cannot be created";
  }
  {  // cancelled while the worker runs
    HANDLE encoder = KVArchiveEncoderCreate(&settings, &keys);
    ASSERT_TRUE(KVArchiveAddFileToEncoder(encoder, sources[1].c_str()));
    ASSERT_TRUE(KVArchiveEncodeToFile(encoder, (folder + "/cancelled.kva").c_str()));
    WORD current = 0, index = 0, total = 0;
    KVArchiveGetEncodeStatus(encoder, 1, &current, &index, &total);
    EXPECT_TRUE(KVArchiveEncoderRelease(encoder));
    EXPECT_TRUE(Listing(TempFolder()).empty()) << "after a cancelled encoding";
  }
}

[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new SecretsEnvironment);

}  // namespace
}  // namespace kvtest
