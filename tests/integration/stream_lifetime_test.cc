// What the streaming decoder hands out stays valid until its release, and what it reports after
// decoding stays whole once each file's keys and wrapped keys have been let go.
#include "stream_test_support.h"

namespace kvtest {
namespace {

// Builds archives, decodes them and checks that the certificate contexts taken from the decoder
// still hold the right certificate afterwards. The tests use one set of identities and follow one
// path: make sources, make the archive, open a decoder, query the file count, decode, compare,
// release. Ownership differs by record: originator contexts are only borrowed and never freed
// here, while a signer context belongs to the test, which frees it once per query. Originator
// contexts must therefore be read before KVArchiveDecoderRelease.
struct Identities {
  Identity signer{"sl-signer", 1024};
  Identity originator{"sl-originator", 1024};
  Identity first{"sl-first", 1024};
  Identity second{"sl-second", 1024};
};
// The static is constructed on the first call and lives to the end of the process, so the
// addresses put into KeyMaterial stay valid for every test.
Identities& Ids() {
  static Identities ids;
  return ids;
}

// The records, laid out as the encoder's (4-byte packing).
struct EncryptionInfo {
  DWORD algorithm = 0, keyBits = 0, recipients = 0;
  PCCERT_CONTEXT originator = nullptr;
};
struct SignerInfo {
  DWORD hash = 0;
  PCCERT_CONTEXT signer = nullptr;
};

// A refusal returns false and leaves info untouched, with the last error still set for the caller.
// That suits the polling loop below, where a refusal is an ordinary answer.
bool TryEncryption(HANDLE decoder, DWORD index, EncryptionInfo& info) {
  EncryptionParameters record{};
  DWORD size = sizeof record;
  // The decoder fills the record through a raw pointer, so a change of packing or field size has
  // to stop the build instead of shifting the fields read below.
  static_assert(sizeof record == 40, "the record is 40 bytes");
  if (!KVArchiveGetDecodeParam(decoder, KVARCHIVE_ENCRYPTION_INFO_PARAM, index, &record, &size)) return false;
  info.algorithm = record.algorithm;
  info.keyBits = record.keyBits;
  info.originator = record.originatorCertificate;
  info.recipients = record.recipientCount;
  return true;
}

EncryptionInfo GetEncryption(HANDLE decoder, DWORD index) {
  EncryptionInfo info;
  // The check is non-fatal: after a failure the caller receives the default record, with a null
  // originator and zero counts.
  EXPECT_TRUE(TryEncryption(decoder, index, info)) << std::hex << GetLastError();
  return info;
}

// A successful query hands the caller a certificate context of its own, to be freed with
// CertFreeCertificateContext.
SignerInfo GetSigner(HANDLE decoder, DWORD index) {
  SignerParameters record{};
  DWORD size = sizeof record;
  static_assert(sizeof record == 24, "the record is 24 bytes");
  EXPECT_TRUE(KVArchiveGetDecodeParam(decoder, KVARCHIVE_SIGNER_INFO_PARAM, index, &record, &size))
      << std::hex << GetLastError();
  SignerInfo info;
  // The hash algorithm's identifier arrives in reserved2; the tests compare it with CALG_SHA1.
  info.hash = record.reserved2;
  info.signer = record.signerCertificate;
  return info;
}

HANDLE OpenDecoder(const std::string& archive, const std::string& out) {
  HANDLE decoder = KVArchiveDecoderCreate(archive.c_str(), 0);
  // ASSERT_NE needs a function returning void, so a null decoder is reported here and still
  // returned.
  EXPECT_NE(decoder, nullptr);
  const std::wstring wide = Wide(out);
  EXPECT_TRUE(
      KVArchiveSetDecodeParam(decoder, KVARCHIVE_OUTPUT_FOLDER_PARAM, 0, wide.c_str(), static_cast<DWORD>(out.size())));
  return decoder;
}

class StreamLifetimeTest : public ::testing::TestWithParam<DWORD> {};

// The originator certificate taken before decoding is read after it: the decoding re-reads the
// first header and recovers the key with the store's copy, and neither frees what was handed out.
TEST_P(StreamLifetimeTest, OriginatorCertificateTakenBeforeDecodingOutlivesIt) {
  const DWORD mode = GetParam();
  const std::string folder = WorkFolder("lifetime" + std::to_string(mode));
  // File i is filled from seed 71 + i, which is why f1.bin is later compared with Content(3000,
  // 72).
  const std::vector<std::string> files = MakeSources(folder, {1000, 3000, 5}, 71);
  const KeyMaterial keys(&Ids().signer, &Ids().originator, CALG_AES_256, 256, {&Ids().first, &Ids().second});
  const std::string archive = folder + "/a.kva";
  MakeArchive(archive, mode, 1, 1, keys, files);

  HANDLE decoder = OpenDecoder(archive, folder + "/out");
  ASSERT_EQ(GetNumber(decoder, KVARCHIVE_FILE_COUNT_PARAM), 3u);
  const EncryptionInfo before = GetEncryption(decoder, 0);
  // Fatal, because with a null here the later pointer comparison would also pass for two null
  // contexts.
  ASSERT_NE(before.originator, nullptr);
  EXPECT_EQ(before.recipients, 2u);
  EXPECT_EQ(before.algorithm, static_cast<DWORD>(CALG_AES_256));
  // With 1 the call comes back once decoding has ended, so the state can be asserted at once; the
  // next test passes 0 and polls.
  ASSERT_TRUE(KVArchiveDoDecryptVerify(decoder, 1));
  WORD a = 0, b = 0, c = 0;
  EXPECT_EQ(KVArchiveGetDecodeStatus(decoder, 0, &a, &b, &c), KVARCHIVE_DECODER_FINISHED);

  // Still the originator's certificate, and the very context answered now.
  EXPECT_EQ(DerOf(before.originator), Ids().originator.der());
  for (DWORD i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const EncryptionInfo after = GetEncryption(decoder, i);
    // Compares addresses, not contents: all three files must answer with the one context handed
    // out before decoding.
    EXPECT_EQ(after.originator, before.originator);
    EXPECT_EQ(after.recipients, 2u);
    EXPECT_EQ(after.keyBits, 256u);
    FileStatus s{};
    DWORD size = sizeof s;
    ASSERT_TRUE(KVArchiveGetDecodeParam(decoder, KVARCHIVE_FILE_STATUS_PARAM, i, &s, &size));
    EXPECT_EQ(s.decryptError | s.verifyError | s.outputError | s.lastError, 0u);
  }
  // An archive that is only encrypted has no signer record, and asking for one is an error.
  if (mode == KVARCHIVE_MODE_SIGNED_AND_ENCRYPTED) {
    // The signer's context is a duplicate of the caller's own, valid after the caller's release.
    for (DWORD i = 0; i < 3; ++i) {
      const SignerInfo signer = GetSigner(decoder, i);
      ASSERT_NE(signer.signer, nullptr);
      EXPECT_EQ(DerOf(signer.signer), Ids().signer.der());
      EXPECT_EQ(signer.hash, static_cast<DWORD>(CALG_SHA1));
      CertFreeCertificateContext(signer.signer);
    }
  }
  EXPECT_EQ(ReadFile(folder + "/out/f1.bin"), Content(3000, 72));
  EXPECT_TRUE(KVArchiveDecoderRelease(decoder));
}

// Taken while the worker decodes, the same holds.
TEST_P(StreamLifetimeTest, DetailsTakenWhileDecodingOutliveIt) {
  const DWORD mode = GetParam();
  const std::string folder = WorkFolder("running" + std::to_string(mode));
  std::vector<size_t> sizes(40, 20000);
  const std::vector<std::string> files = MakeSources(folder, sizes, 81);
  const KeyMaterial keys(&Ids().signer, &Ids().originator, CALG_AES_128, 128, {&Ids().first});
  const std::string archive = folder + "/a.kva";
  MakeArchive(archive, mode, 0, 0, keys, files);

  HANDLE decoder = OpenDecoder(archive, folder + "/out");
  ASSERT_EQ(GetNumber(decoder, KVARCHIVE_FILE_COUNT_PARAM), 40u);
  ASSERT_TRUE(KVArchiveDoDecryptVerify(decoder, 0));
  std::vector<PCCERT_CONTEXT> taken;
  WORD a = 0, b = 0, c = 0;
  // Polls without a pause to take as many contexts as possible while the worker runs. Finishing
  // before the first poll is allowed, and taken is then empty.
  while (KVArchiveGetDecodeStatus(decoder, 0, &a, &b, &c) == KVARCHIVE_DECODER_RUNNING) {
    EncryptionInfo info;
    if (TryEncryption(decoder, 0, info) && info.originator != nullptr) {
      taken.push_back(info.originator);
    }
  }
  // The loop ends on any state other than running, so this is what tells success from failure.
  EXPECT_EQ(KVArchiveGetDecodeStatus(decoder, 0, &a, &b, &c), KVARCHIVE_DECODER_FINISHED);
  for (PCCERT_CONTEXT certificate : taken) EXPECT_EQ(DerOf(certificate), Ids().originator.der());
  EXPECT_EQ(GetEncryption(decoder, 39).recipients, 1u);
  // The last of the 40 files has index 39, so its content comes from seed 81 + 39 = 120.
  EXPECT_EQ(ReadFile(folder + "/out/f39.bin"), Content(20000, 81 + 39));
  EXPECT_TRUE(KVArchiveDecoderRelease(decoder));
}

INSTANTIATE_TEST_SUITE_P(Modes, StreamLifetimeTest,
                         ::testing::Values(KVARCHIVE_MODE_ENCRYPTED, KVARCHIVE_MODE_SIGNED_AND_ENCRYPTED),
                         [](const ::testing::TestParamInfo<DWORD>& info) {
                           return info.param == KVARCHIVE_MODE_ENCRYPTED ? "Encrypted" : "SignedAndEncrypted";
                         });

// Many files naming one signer: after decoding every file still reports it, through one context.
TEST(StreamSharedDetailsTest, EveryFileKeepsItsReportedDetails) {
  const std::string folder = WorkFolder("shared");
  const std::vector<std::string> files = MakeSources(folder, std::vector<size_t>(200, 10), 91);
  const KeyMaterial keys(&Ids().signer, &Ids().originator, CALG_3DES, 192, {&Ids().first, &Ids().second});
  const std::string archive = folder + "/a.kva";
  MakeArchive(archive, KVARCHIVE_MODE_SIGNED_AND_ENCRYPTED, 0, 0, keys, files);
  HANDLE decoder = KVArchiveDecoderCreate(archive.c_str(), 0);
  ASSERT_NE(decoder, nullptr);
  ASSERT_EQ(GetNumber(decoder, KVARCHIVE_FILE_COUNT_PARAM), 200u);
  const int no = 0;
  // The option is read from an int passed by address. With writing off, no output folder has to be
  // set, so this test creates its decoder without OpenDecoder.
  ASSERT_TRUE(KVArchiveSetDecodeParam(decoder, KVARCHIVE_WRITE_FILES_PARAM, 0, &no, sizeof no));
  ASSERT_TRUE(KVArchiveDoDecryptVerify(decoder, 1));
  WORD a = 0, b = 0, c = 0;
  ASSERT_EQ(KVArchiveGetDecodeStatus(decoder, 0, &a, &b, &c), KVARCHIVE_DECODER_FINISHED);
  const EncryptionInfo first = GetEncryption(decoder, 0);
  for (DWORD i = 0; i < 200; ++i) {
    const EncryptionInfo e = GetEncryption(decoder, i);
    EXPECT_EQ(e.algorithm, static_cast<DWORD>(CALG_3DES));
    EXPECT_EQ(e.recipients, 2u);
    EXPECT_EQ(e.originator, first.originator);
    const SignerInfo s = GetSigner(decoder, i);
    ASSERT_NE(s.signer, nullptr);
    EXPECT_EQ(DerOf(s.signer), Ids().signer.der());
    // One free for each of the 200 queries. Freeing inside the loop also means that each later
    // file is asked for after earlier references have gone.
    CertFreeCertificateContext(s.signer);
  }
  EXPECT_EQ(DerOf(first.originator), Ids().originator.der());
  EXPECT_TRUE(KVArchiveDecoderRelease(decoder));
}

// GoogleTest takes ownership of the environment and deletes it. The variable exists only so that
// registration runs during static initialisation, before the tests start.
[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new EncodeEnvironment);

}  // namespace
}  // namespace kvtest
