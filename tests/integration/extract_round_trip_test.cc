// Round trips through the public interface: archives the encoder writes, in each mode, with and
// without compression and armour, for each cipher and for none to two recipients, extract to the
// same bytes with the same times and read-only state, with records and certificates that say
// what the files were.
#include <sys/stat.h>

#include "extract_test_support.h"

namespace kvtest {
namespace {

// The identities of the program: the signer, the originator (whose own certificate also opens
// every encrypted file) and two recipients.
struct Identities {
  Identity signer{"rt-signer", 2048};
  Identity originator{"rt-originator", 2048};
  Identity alice{"rt-alice", 2048};
  Identity bob{"rt-bob", 1024};
};
Identities& Ids() {
  static Identities ids;
  return ids;
}

struct RoundTrip {
  const char* label;
  DWORD mode;
  DWORD compress;
  DWORD armour;
  ALG_ID algorithm;
  DWORD keyBits;     // asked of the encoder
  DWORD reportBits;  // what the record's keyBits must say
  int recipients;    // 0 to 2
};

// Each dimension is covered, and the combinations where the readers differ: armour with and
// without compression, block lengths of 8 and 16, the RC2 effective length, several recipients.
const RoundTrip kCases[] = {
    {"SignedRaw", KVARCHIVE_MODE_SIGNED, 0, 0, 0, 0, 0, 0},
    {"SignedArmouredCompressed", KVARCHIVE_MODE_SIGNED, 1, 1, 0, 0, 0, 0},
    {"EncryptedAes128Compressed", KVARCHIVE_MODE_ENCRYPTED, 1, 0, CALG_AES_128, 128, 128, 0},
    {"EncryptedAes192ArmouredOneRecipient", KVARCHIVE_MODE_ENCRYPTED, 0, 1, CALG_AES_192, 192, 192, 1},
    {"EncryptedTripleDesArmouredCompressedTwoRecipients", KVARCHIVE_MODE_ENCRYPTED, 1, 1, CALG_3DES, 0, 0, 2},
    {"EncryptedDesRaw", KVARCHIVE_MODE_ENCRYPTED, 0, 0, CALG_DES, 0, 0, 1},
    {"EncryptedRc2Of40Bits", KVARCHIVE_MODE_ENCRYPTED, 1, 0, CALG_RC2, 40, 40, 0},
    {"BothAes256ArmouredCompressedTwoRecipients", KVARCHIVE_MODE_SIGNED_AND_ENCRYPTED, 1, 1, CALG_AES_256, 256, 256, 2},
    {"BothRc2Of128BitsRaw", KVARCHIVE_MODE_SIGNED_AND_ENCRYPTED, 0, 0, CALG_RC2, 128, 128, 1},
    {"BothTripleDesCompressed", KVARCHIVE_MODE_SIGNED_AND_ENCRYPTED, 1, 0, CALG_3DES, 0, 0, 0},
};

// Sizes: empty, one byte, 767 (1024 Base64 characters ending in "="), two whole chunks, and many
// chunks.
const std::vector<size_t> kSizes = {0, 1, 767, 2048, 70000};
// The stored time of every source; the third source is read-only.
constexpr time_t kTime = 1500000000;
constexpr size_t kReadOnly = 2;

class ExtractRoundTripTest : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(ExtractRoundTripTest, RestoresEveryFileWithItsRecord) {
  const RoundTrip& c = GetParam();
  Identities& ids = Ids();
  const std::string folder = WorkFolder(std::string("round-") + c.label);
  const std::vector<std::string> files = MakeSources(folder, kSizes, 7);
  for (const std::string& f : files) SetModifiedTime(f, kTime);
  ASSERT_EQ(chmod(files[kReadOnly].c_str(), 0444), 0);
  std::vector<const Identity*> recipients;
  if (c.recipients > 0) recipients.push_back(&ids.alice);
  if (c.recipients > 1) recipients.push_back(&ids.bob);
  const KeyMaterial keys(&ids.signer, &ids.originator, c.algorithm, c.keyBits, recipients);
  const std::string archive = folder + "/archive.kva";
  MakeArchive(archive, c.mode, c.compress, c.armour, keys, files);

  MyStore my;
  const std::string out = folder + "/out";
  const Extraction x = Extract(archive, out, {my.get()}, static_cast<DWORD>(files.size()));
  ASSERT_TRUE(x.ok) << std::hex << x.error;

  const bool encrypted = c.mode != KVARCHIVE_MODE_SIGNED;
  const bool signedMode = c.mode != KVARCHIVE_MODE_ENCRYPTED;
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i]);
    const FileResult& r = x.records[i];
    const std::string written = out + "/" + r.name;
    EXPECT_STREQ(r.name, ("f" + std::to_string(i) + ".bin").c_str());
    EXPECT_EQ(ReadFile(written), ReadFile(files[i]));
    EXPECT_EQ(ModifiedTime(written), kTime);
    EXPECT_EQ(OwnerWritable(written), i != kReadOnly);
    EXPECT_EQ(FileTimeOf(r), FileTimeOf(kTime));
    EXPECT_EQ(r.cipherAlgId, encrypted ? c.algorithm : 255u);
    if (encrypted) {
      EXPECT_EQ(r.keyBits, c.reportBits);
    }
    EXPECT_EQ(r.decryptStatus, encrypted ? 0u : KVARCHIVE_S_NOT_PROCESSED);
    EXPECT_EQ(r.reservedStatus, KVARCHIVE_S_NOT_PROCESSED);
    // An empty file carries no signature: the record does not claim one was checked.
    const bool checked = signedMode && kSizes[i] != 0;
    EXPECT_EQ(r.verifyStatus, checked ? 0u : KVARCHIVE_S_NOT_PROCESSED);
    EXPECT_EQ(r.signatureAlgId, checked ? static_cast<ALG_ID>(CALG_RSA_SIGN) : 255u);
    EXPECT_EQ(r.hashAlgId, checked ? static_cast<ALG_ID>(CALG_SHA1) : 255u);
  }
  EXPECT_EQ(x.originatorDer, encrypted ? ids.originator.der() : std::string());
  EXPECT_EQ(x.signerDer, signedMode ? ids.signer.der() : std::string());
  EXPECT_EQ(Listing(out).size(), files.size());
}

INSTANTIATE_TEST_SUITE_P(Modes, ExtractRoundTripTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<RoundTrip>& info) { return info.param.label; });

// Each recipient alone opens the files: the caller holds only that recipient's key.
TEST(ExtractRecipientsTest, EachRecipientOpensTheFilesWithItsOwnKey) {
  Identities& ids = Ids();
  const std::string folder = WorkFolder("recipients");
  const std::vector<std::string> files = MakeSources(folder, {3000, 10}, 3);
  const KeyMaterial keys(&ids.signer, &ids.originator, CALG_AES_256, 256, {&ids.alice, &ids.bob});
  const std::string archive = folder + "/archive.kva";
  MakeArchive(archive, KVARCHIVE_MODE_SIGNED_AND_ENCRYPTED, 1, 1, keys, files);
  for (const Identity* holder : {&ids.alice, &ids.bob, &ids.originator}) {
    SCOPED_TRACE(holder->name());
    MemoryStore store({holder});
    const std::string out = folder + "/out-" + holder->name();
    const Extraction x = Extract(archive, out, {store.get()}, 2);
    ASSERT_TRUE(x.ok) << std::hex << x.error;
    for (size_t i = 0; i < files.size(); ++i) {
      EXPECT_EQ(x.records[i].decryptStatus, 0u);
      EXPECT_EQ(x.records[i].verifyStatus, 0u);
      EXPECT_EQ(ReadFile(out + "/" + x.records[i].name), ReadFile(files[i]));
    }
  }
}

// A record whose size is not the full 300 bytes gets everything but keyBits.
TEST(ExtractRecordsTest, KeyBitsOnlyForTheFullRecordSize) {
  Identities& ids = Ids();
  const std::string folder = WorkFolder("record-size");
  const std::vector<std::string> files = MakeSources(folder, {100}, 5);
  const KeyMaterial keys(nullptr, &ids.originator, CALG_AES_128, 128, {});
  const std::string archive = folder + "/archive.kva";
  MakeArchive(archive, KVARCHIVE_MODE_ENCRYPTED, 0, 0, keys, files);
  MyStore my;
  HCERTSTORE stores[] = {my.get()};
  DecryptParameters params = {sizeof params, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 1, stores};
  FileResult r = FreshRecord(296);
  const DWORD mark = r.keyBits;
  DWORD count = 1;
  HANDLE engine = KVArchiveCreate();
  ASSERT_TRUE(KVArchiveSetOutputFolder(engine, (folder + "/out").c_str()));
  ASSERT_TRUE(
      KVArchiveDecryptAndVerify(engine, archive.c_str(), &params, nullptr, nullptr, &r, &count, nullptr, nullptr));
  EXPECT_EQ(r.keyBits, mark);
  EXPECT_EQ(r.cipherAlgId, static_cast<ALG_ID>(CALG_AES_128));
  EXPECT_EQ(r.decryptStatus, 0u);
  // The engine can be used for another archive in turn, and counts it too.
  count = 0;
  EXPECT_TRUE(
      KVArchiveDecryptAndVerify(engine, archive.c_str(), &params, nullptr, nullptr, nullptr, &count, nullptr, nullptr));
  EXPECT_EQ(count, 1u);
  EXPECT_TRUE(KVArchiveRelease(engine));
}

[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new EncodeEnvironment);

}  // namespace
}  // namespace kvtest
