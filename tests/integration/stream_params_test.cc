// The decode parameters through the public interface: the size protocol, the codes of queries that
// cannot be answered, the state rules of the signer and encryption details, the options' values
// and the records read before and after decoding.
#include <cwchar>

#include "kvlog64_capture.h"
#include "stream_test_support.h"

namespace kvtest {
namespace {

// Queries and sets decoder parameters and compares each outcome with an exact code, and in places
// with the logged message. The fixture's Open builds a three-file archive and creates the decoder,
// Get and Set turn a call into 0 or its last error, Decode runs the decoding to its end, and
// TearDown releases the decoder. A test must call Open before any other helper, since decoder_ is
// null until then. Order matters within a test too, because some queries load the file list or the
// first file's details and so change what later calls answer.
struct Identities {
  Identity signer{"sp-signer", 1024};
  Identity originator{"sp-originator", 1024};
  Identity alice{"sp-alice", 1024};
};
Identities& Ids() {
  static Identities ids;
  return ids;
}

// Both the message number and the whole text must match in the same entry; a partial text does not
// count.
bool LoggedWide(const KVLogCapture& log, unsigned message, const std::wstring& text) {
  for (const KVLogCapture::Entry& e : log.Entries()) {
    if (e.message == message && e.wideText == text) return true;
  }
  return false;
}

// A decoder over an archive of three files (a.txt-like names f0..f2) in the mode.
class StreamParams : public ::testing::Test {
 protected:
  // The folder carries the running test's name, so the tests do not share archives or output. The
  // sizes 10, 0 and 5000 put an empty file at index 1, and the tests rely on them.
  void Open(DWORD mode, DWORD compress = 1, DWORD armour = 1) {
    folder_ = WorkFolder(std::string("params-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    files_ = MakeSources(folder_, {10, 0, 5000}, 3);
    const KeyMaterial keys(&Ids().signer, &Ids().originator, CALG_AES_256, 256, {&Ids().alice});
    MakeArchive(folder_ + "/archive.kva", mode, compress, armour, keys, files_);
    decoder_ = KVArchiveDecoderCreate((folder_ + "/archive.kva").c_str(), 0);
    // A fatal failure here leaves only Open; the test body that called it goes on.
    ASSERT_NE(decoder_, nullptr);
  }
  void TearDown() override {
    if (decoder_ != nullptr) {
      EXPECT_TRUE(KVArchiveDecoderRelease(decoder_));
    }
  }
  // The call's outcome: 0 on success, else the last error.
  DWORD Get(DWORD param, DWORD index, void* buffer, DWORD* size) {
    // Cleared first, so that a code left by an earlier call is not taken for this one's.
    SetLastError(0);
    return KVArchiveGetDecodeParam(decoder_, param, index, buffer, size) ? 0 : GetLastError();
  }
  DWORD Set(DWORD param, DWORD index, const void* value, DWORD length) {
    SetLastError(0);
    return KVArchiveSetDecodeParam(decoder_, param, index, value, length) ? 0 : GetLastError();
  }
  DWORD State() {
    WORD a = 0, b = 0, c = 0;
    return KVArchiveGetDecodeStatus(decoder_, 0, &a, &b, &c);
  }
  // The folder is set before decoding starts, and the 1 makes the call wait, so the state can be
  // checked straight after it.
  void Decode() {
    const std::wstring out = Wide(folder_ + "/out");
    ASSERT_EQ(Set(KVARCHIVE_OUTPUT_FOLDER_PARAM, 0, out.c_str(), static_cast<DWORD>(out.size())), 0u);
    ASSERT_TRUE(KVArchiveDoDecryptVerify(decoder_, 1));
    ASSERT_EQ(State(), KVARCHIVE_DECODER_FINISHED);
  }

  std::string folder_;
  std::vector<std::string> files_;
  HANDLE decoder_ = nullptr;
};

TEST_F(StreamParams, SizeProtocol) {
  Open(KVARCHIVE_MODE_SIGNED_AND_ENCRYPTED);
  KVLogCapture log;
  // The size query answers without reading the archive.
  struct Needed {
    DWORD param, size;
  };
  // With a null buffer the call succeeds and writes the needed size, even though size came in as
  // 0.
  for (const Needed n : {Needed{KVARCHIVE_FILE_COUNT_PARAM, 4}, Needed{KVARCHIVE_FILE_SIZE_PARAM, 4},
                         Needed{KVARCHIVE_FILE_FLAGS_PARAM, 16}, Needed{KVARCHIVE_SIGNER_INFO_PARAM, 24},
                         Needed{KVARCHIVE_ENCRYPTION_INFO_PARAM, 40}, Needed{KVARCHIVE_TIMESTAMP_FLAG_PARAM, 4}}) {
    DWORD size = 0;
    EXPECT_EQ(Get(n.param, 0, nullptr, &size), 0u) << n.param;
    EXPECT_EQ(size, n.size) << n.param;
  }
  // The count needs 4 bytes, so a stated size of 2 is refused although the variable behind it is
  // large enough.
  DWORD count = 0, size = 2;
  EXPECT_EQ(Get(KVARCHIVE_FILE_COUNT_PARAM, 0, &count, &size), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_TRUE(log.Logged(102));
  size = 4;
  EXPECT_EQ(Get(KVARCHIVE_FILE_COUNT_PARAM, 0, &count, &size), 0u);
  EXPECT_EQ(count, 3u);

  // The name's size is its length; the buffer must hold its zero as well.
  size = 0;
  EXPECT_EQ(Get(KVARCHIVE_FILE_NAME_PARAM, 2, nullptr, &size), 0u);
  EXPECT_EQ(size, 6u);
  // Filled with x so that the comparison below can only pass if the call itself wrote the
  // terminating zero at name[6].
  char name[16] = "xxxxxxxxxxxxxxx";
  // "f2.bin" has 6 characters: a buffer of 6 is refused and one of 6 + 1 = 7 is accepted.
  size = 6;
  EXPECT_EQ(Get(KVARCHIVE_FILE_NAME_PARAM, 2, name, &size), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  size = 7;
  EXPECT_EQ(Get(KVARCHIVE_FILE_NAME_PARAM, 2, name, &size), 0u);
  EXPECT_STREQ(name, "f2.bin");

  DWORD fileSize = 0;
  size = 4;
  EXPECT_EQ(Get(KVARCHIVE_FILE_SIZE_PARAM, 2, &fileSize, &size), 0u);
  EXPECT_EQ(fileSize, 5000u);
  // Three files have the indexes 0 to 2, so 3 is the first one out of range.
  EXPECT_EQ(Get(KVARCHIVE_FILE_SIZE_PARAM, 3, &fileSize, &size), CRYPT_E_INVALID_INDEX);
  EXPECT_TRUE(log.Logged(103));
  EXPECT_EQ(Get(KVARCHIVE_FILE_COUNT_PARAM, 0, &count, nullptr), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(Get(999, 0, &count, &size), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // This parameter can be set but not read, so the query is answered like the unknown number 999.
  EXPECT_EQ(Get(KVARCHIVE_SKIP_FILE_PARAM, 0, &count, &size), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_TRUE(LoggedWide(log, 101, L"GetDecodeParam()"));

  log.Clear();
  EXPECT_EQ(Get(KVARCHIVE_TIMESTAMP_INFO_PARAM, 0, &count, &size), KVARCHIVE_E_BAD_MODE);
  EXPECT_TRUE(LoggedWide(log, 104, L"KVARCHIVE_TIMESTAMP_INFO_PARAM"));
  // Starts at a value other than 0, so that the 0 checked below must have been written by the
  // call.
  DWORD flag = 7;
  EXPECT_EQ(Get(KVARCHIVE_TIMESTAMP_FLAG_PARAM, 0, &flag, &size), 0u);
  EXPECT_EQ(flag, 0u);
}

TEST_F(StreamParams, DetailsBeforeAndAfterDecoding) {
  Open(KVARCHIVE_MODE_SIGNED_AND_ENCRYPTED);
  FileStatus status;
  DWORD size = sizeof status;
  EXPECT_EQ(Get(KVARCHIVE_FILE_STATUS_PARAM, 0, &status, &size), KVARCHIVE_S_NOT_YET_AVAILABLE);
  SignerParameters signer;
  size = sizeof signer;
  EXPECT_EQ(Get(KVARCHIVE_SIGNER_INFO_PARAM, 1, &signer, &size), KVARCHIVE_S_NOT_YET_AVAILABLE);
  // The two refused queries must not have moved the decoder out of its created state.
  EXPECT_EQ(State(), KVARCHIVE_DECODER_CREATED);

  // File 0's details are read from the archive at once; the state says so.
  std::memset(&signer, 0, sizeof signer);
  EXPECT_EQ(Get(KVARCHIVE_SIGNER_INFO_PARAM, 0, &signer, &size), 0u);
  EXPECT_EQ(State(), KVARCHIVE_DECODER_INFO_LOADED);
  // reserved1 holds 24, the size of the signer record, and reserved2 the hash algorithm.
  EXPECT_EQ(signer.reserved1, 24u);
  EXPECT_EQ(signer.reserved2, static_cast<DWORD>(CALG_SHA1));
  ASSERT_NE(signer.signerCertificate, nullptr);
  EXPECT_EQ(DerOf(signer.signerCertificate), Ids().signer.der());
  CertFreeCertificateContext(signer.signerCertificate);

  EncryptionParameters encryption;
  std::memset(&encryption, 0, sizeof encryption);
  size = sizeof encryption;
  EXPECT_EQ(Get(KVARCHIVE_ENCRYPTION_INFO_PARAM, 0, &encryption, &size), 0u);
  EXPECT_EQ(encryption.algorithm, static_cast<ALG_ID>(CALG_AES_256));
  EXPECT_EQ(encryption.keyBits, 256u);
  EXPECT_EQ(DerOf(encryption.originatorCertificate), Ids().originator.der());
  EXPECT_EQ(encryption.recipientCount, 1u);
  // Loading from the archive before decoding covers file 0 only; the same query for file 2
  // succeeds after Decode.
  EXPECT_EQ(Get(KVARCHIVE_ENCRYPTION_INFO_PARAM, 2, &encryption, &size), KVARCHIVE_S_NOT_YET_AVAILABLE);

  EncoderSettings flags;
  size = sizeof flags;
  EXPECT_EQ(Get(KVARCHIVE_FILE_FLAGS_PARAM, 0, &flags, &size), 0u);
  EXPECT_EQ(flags.mode, KVARCHIVE_MODE_SIGNED_AND_ENCRYPTED);
  EXPECT_EQ(flags.compress, 1u);
  EXPECT_EQ(flags.armour, 1u);
  size = sizeof status;
  // The pattern shows that the zero in lastError was written by the call. This query was refused
  // at the top of the test and is answered now that file 0's details are loaded.
  std::memset(&status, 0xA5, sizeof status);
  EXPECT_EQ(Get(KVARCHIVE_FILE_STATUS_PARAM, 0, &status, &size), 0u);
  EXPECT_EQ(status.lastError, 0u);

  Decode();
  // After decoding every file's details and outcome are answered, names are the written paths.
  size = sizeof encryption;
  EXPECT_EQ(Get(KVARCHIVE_ENCRYPTION_INFO_PARAM, 2, &encryption, &size), 0u);
  EXPECT_EQ(DerOf(encryption.originatorCertificate), Ids().originator.der());
  for (DWORD i = 0; i < 3; ++i) {
    size = sizeof status;
    EXPECT_EQ(Get(KVARCHIVE_FILE_STATUS_PARAM, i, &status, &size), 0u);
    // verifyError is left out because file 1 is empty, and an empty file in this mode reports
    // KVARCHIVE_S_NOT_PROCESSED there instead of 0.
    EXPECT_EQ(status.decryptError | status.outputError | status.lastError, 0u);
    EXPECT_EQ(GetName(decoder_, i), folder_ + "/out/f" + std::to_string(i) + ".bin");
  }
}

TEST_F(StreamParams, DetailsAFileDoesNotHave) {
  Open(KVARCHIVE_MODE_ENCRYPTED, 0, 0);
  KVLogCapture log;
  SignerParameters signer;
  DWORD size = sizeof signer;
  // The code differs from KVARCHIVE_S_NOT_YET_AVAILABLE: an archive that is only encrypted will
  // not have a signer later either.
  EXPECT_EQ(Get(KVARCHIVE_SIGNER_INFO_PARAM, 0, &signer, &size), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // The text is compared whole, so the literal has to keep the exact spelling of the logged
  // message.
  EXPECT_TRUE(LoggedWide(log, 101, L"GetDecodeParam() No Singer Info"));
}

TEST_F(StreamParams, SettingsAndTheirDefaults) {
  Open(KVARCHIVE_MODE_SIGNED, 0, 0);
  KVLogCapture log;
  const int one = 1;
  EXPECT_EQ(Set(KVARCHIVE_SKIP_FILE_PARAM, 0, &one, sizeof one), CRYPT_E_INVALID_INDEX);  // list not loaded
  DWORD count = 0, size = sizeof count;
  // The count query loads the file list; from here on a skip index is checked against the three
  // files.
  ASSERT_EQ(Get(KVARCHIVE_FILE_COUNT_PARAM, 0, &count, &size), 0u);
  EXPECT_EQ(Set(KVARCHIVE_SKIP_FILE_PARAM, 5, &one, sizeof one), CRYPT_E_INVALID_INDEX);
  EXPECT_EQ(Set(KVARCHIVE_SKIP_FILE_PARAM, 1, &one, sizeof one), 0u);
  // One of three files is marked, so 3 - 1 = 2 remain to be decoded; clearing the mark brings back
  // 3.
  EXPECT_EQ(GetNumber(decoder_, KVARCHIVE_DECODE_COUNT_PARAM), 2u);
  EXPECT_EQ(Set(KVARCHIVE_SKIP_FILE_PARAM, 1, nullptr, 0), 0u);  // a null value clears the mark
  EXPECT_EQ(GetNumber(decoder_, KVARCHIVE_DECODE_COUNT_PARAM), 3u);
  EXPECT_EQ(Set(2000, 0, &one, sizeof one), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_TRUE(LoggedWide(log, 101, L"SetDecodeParam()"));

  // The output folder's length is that of its narrow text; a wrong one is refused, the folder kept.
  const std::string out = folder_ + "/elsewhere";
  const std::wstring wide = Wide(out);
  // One less than the narrow length is enough for a refusal. The folder text is still taken over,
  // as the read at the end of the test shows.
  EXPECT_EQ(Set(KVARCHIVE_OUTPUT_FOLDER_PARAM, 0, wide.c_str(), static_cast<DWORD>(out.size() - 1)),
            static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // Null is no reset for this parameter, unlike the skip mark above and the options below.
  EXPECT_EQ(Set(KVARCHIVE_OUTPUT_FOLDER_PARAM, 0, nullptr, 5), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(Set(KVARCHIVE_OUTPUT_FOLDER_PARAM, 0, wide.c_str(), 0), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // Null values give the defaults: write files, use folders, do not overwrite.
  EXPECT_EQ(Set(KVARCHIVE_WRITE_FILES_PARAM, 0, nullptr, 0), 0u);
  EXPECT_EQ(Set(KVARCHIVE_USE_FOLDERS_PARAM, 0, nullptr, 0), 0u);
  EXPECT_EQ(Set(KVARCHIVE_OVERWRITE_PARAM, 0, nullptr, 0), 0u);
  ASSERT_TRUE(KVArchiveDoDecryptVerify(decoder_, 1));
  ASSERT_EQ(State(), KVARCHIVE_DECODER_FINISHED);
  // The file is found in the folder named by the refused calls, since no accepted call sets one.
  // Neither the null value nor the zero length cleared it.
  EXPECT_EQ(ReadFile(out + "/f2.bin"), ReadFile(files_[2]));
}

// A file that is no archive, or none at all: the list cannot be loaded, and the details say so.
TEST(StreamParamsList, NotAnArchive) {
  const std::string folder = WorkFolder("not-an-archive");
  // The text contains a file start marker but no archive list before it, so the marker alone must
  // not make it pass as an archive.
  WriteFile(folder + "/text.kva", "hello\r\n[KORVALD FILE START]\r\n");
  for (const std::string& path : {folder + "/text.kva", folder + "/missing.kva"}) {
    SCOPED_TRACE(path);
    HANDLE decoder = KVArchiveDecoderCreate(path.c_str(), 0);
    // Creating the decoder succeeds even for the missing path; the error appears only with the
    // first query that has to read the file.
    ASSERT_NE(decoder, nullptr);
    DWORD count = 0, size = sizeof count;
    EXPECT_FALSE(KVArchiveGetDecodeParam(decoder, KVARCHIVE_FILE_COUNT_PARAM, 0, &count, &size));
    EXPECT_EQ(GetLastError(), KVARCHIVE_E_NOT_AN_ARCHIVE);
    SignerParameters signer;
    size = sizeof signer;
    EXPECT_FALSE(KVArchiveGetDecodeParam(decoder, KVARCHIVE_SIGNER_INFO_PARAM, 0, &signer, &size));
    // The same decoder gives a different code here: the details query reports a bad section header
    // where the count query reports that this is no archive.
    EXPECT_EQ(GetLastError(), KVARCHIVE_E_BAD_SECTION_HEADER);
    EXPECT_TRUE(KVArchiveDecoderRelease(decoder));
  }
}

// Registered during static initialisation, so the environment is set up before the first test;
// GoogleTest owns and deletes it.
[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new EncodeEnvironment);

}  // namespace
}  // namespace kvtest
