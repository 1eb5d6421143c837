// Queries of a streaming decoder while its worker runs: the file list is loaded once, by whoever
// asks first, and the other waits for it.
#include <thread>

#include "stream_test_support.h"

namespace kvtest {
namespace {

struct Identities {
  Identity signer{"sq-signer", 1024};
};
Identities& Ids() {
  static Identities ids;
  return ids;
}

constexpr DWORD kFiles = 1500;

const std::string& ManyFiles() {
  static const std::string archive = [] {
    const std::string folder = WorkFolder("many");
    const std::vector<std::string> files = MakeSources(folder, std::vector<size_t>(kFiles, 3), 101);
    const KeyMaterial keys(&Ids().signer, nullptr, 0, 0, {});
    const std::string path = folder + "/many.kva";
    MakeArchive(path, KVARCHIVE_MODE_SIGNED, 0, 0, keys, files);
    return path;
  }();
  return archive;
}

// Decoding is started before anything was asked; at the same moment the caller asks for the count.
TEST(StreamQueriesTest, CountAskedWhileTheWorkerLoadsTheListIsWhole) {
  const std::string& archive = ManyFiles();
  constexpr int kTrials = 30;
  for (int trial = 0; trial < kTrials; ++trial) {
    SCOPED_TRACE(trial);
    HANDLE decoder = KVArchiveDecoderCreate(archive.c_str(), 0);
    ASSERT_NE(decoder, nullptr);
    const int no = 0;
    ASSERT_TRUE(KVArchiveSetDecodeParam(decoder, KVARCHIVE_WRITE_FILES_PARAM, 0, &no, sizeof no));
    // Half the trials ask from another thread as the worker starts, half right after the start.
    DWORD counted = 0;
    BOOL ok = FALSE;
    auto ask = [&] {
      DWORD size = sizeof counted;
      ok = KVArchiveGetDecodeParam(decoder, KVARCHIVE_FILE_COUNT_PARAM, 0, &counted, &size);
    };
    if (trial % 2 == 0) {
      std::thread asker(ask);
      ASSERT_TRUE(KVArchiveDoDecryptVerify(decoder, 0));
      asker.join();
    } else {
      ASSERT_TRUE(KVArchiveDoDecryptVerify(decoder, 0));
      ask();
    }
    EXPECT_TRUE(ok) << std::hex << GetLastError();
    EXPECT_EQ(counted, kFiles);
    // More queries while it runs: they answer from the one list. Most trials stop there; the last
    // ones decode to the end.
    const bool whole = trial >= kTrials - 2;
    WORD a = 0, b = 0, c = 0;
    DWORD state;
    while ((state = KVArchiveGetDecodeStatus(decoder, whole ? 0 : 1, &a, &b, &c)) == KVARCHIVE_DECODER_RUNNING) {
      EXPECT_EQ(GetNumber(decoder, KVARCHIVE_DECODE_COUNT_PARAM), kFiles);
      FileStatus s{};
      DWORD size = sizeof s;
      KVArchiveGetDecodeParam(decoder, KVARCHIVE_FILE_STATUS_PARAM, b, &s, &size);
    }
    EXPECT_EQ(state, whole ? KVARCHIVE_DECODER_FINISHED : KVARCHIVE_DECODER_CANCELLED);
    EXPECT_EQ(GetNumber(decoder, KVARCHIVE_FILE_COUNT_PARAM), kFiles);
    for (DWORD i = 0; whole && i < kFiles; i += 149) {
      FileStatus s{};
      DWORD size = sizeof s;
      ASSERT_TRUE(KVArchiveGetDecodeParam(decoder, KVARCHIVE_FILE_STATUS_PARAM, i, &s, &size));
      EXPECT_EQ(s.lastError | s.verifyError | s.decryptError | s.outputError, 0u) << i;
    }
    // No file beyond the list: the list holds each file once.
    DWORD size = 4;
    DWORD value = 0;
    EXPECT_FALSE(KVArchiveGetDecodeParam(decoder, KVARCHIVE_FILE_SIZE_PARAM, kFiles, &value, &size));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(CRYPT_E_INVALID_INDEX));
    EXPECT_TRUE(KVArchiveDecoderRelease(decoder));
  }
}

// Several callers asking at once before decoding all get the whole list.
TEST(StreamQueriesTest, CallersAskingAtOnceShareOneList) {
  const std::string& archive = ManyFiles();
  HANDLE decoder = KVArchiveDecoderCreate(archive.c_str(), 0);
  ASSERT_NE(decoder, nullptr);
  std::vector<DWORD> counts(4, 0);
  std::vector<std::thread> askers;
  for (size_t i = 0; i < counts.size(); ++i) {
    askers.emplace_back([&, i] {
      DWORD size = sizeof counts[i];
      KVArchiveGetDecodeParam(decoder, KVARCHIVE_FILE_COUNT_PARAM, 0, &counts[i], &size);
    });
  }
  for (std::thread& t : askers) t.join();
  for (DWORD count : counts) EXPECT_EQ(count, kFiles);
  DWORD size = 4;
  DWORD value = 0;
  EXPECT_FALSE(KVArchiveGetDecodeParam(decoder, KVARCHIVE_FILE_SIZE_PARAM, kFiles, &value, &size));
  EXPECT_TRUE(KVArchiveDecoderRelease(decoder));
}

[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new EncodeEnvironment);

}  // namespace
}  // namespace kvtest
