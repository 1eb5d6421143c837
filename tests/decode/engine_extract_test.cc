// ArchiveEngine on archives laid out here field by field: its log messages, the token of the first
// file, the certificate outputs, and its output helpers (paths, removal, restored properties).
#include "decode/engine/archive_engine.h"

#include <sys/stat.h>

#include "../format/framing_text.h"
#include "engine_test_support.h"
#include "kvarchiv/kvarchiv_codes.h"
#include "kvlog64_capture.h"

namespace kvtest {
namespace {

using kv::ArchiveEngine;

Identity& Signer() {
  static Identity signer("ee-signer", 1024);
  return signer;
}

// A signed-only archive of the named files, each with its content; the first file's information
// record carries token when it is not empty.
std::string SignedArchive(const std::vector<std::pair<std::string, std::string>>& files, const std::string& token) {
  std::vector<std::string> names;
  for (const auto& f : files) names.push_back(f.first);
  std::string text = kv::test::ArchiveStart(kv::test::FileListText(names));
  for (size_t i = 0; i < files.size(); ++i) {
    const ProtectedFile f = SignedOnly(Signer(), files[i].second, i % 2 == 1, i % 2 == 1);
    std::vector<std::pair<std::string, std::string>> extensions;
    if (i == 0 && !token.empty()) extensions.push_back({"1.2.3.4.9999", token});
    const std::string info = kv::test::InfoText(f.armoured ? 0x80 : 0, 2, extensions);
    const std::string header = f.header.substr(0, f.header.size() - std::strlen("[KORVALD HEADER END]\r\n"));
    // Laid out as FileSection does, with the body's length in units: an armoured body's line ends
    // are not counted.
    text += std::string(kv::kFileStartMarker) +
            kv::test::SectionLine("ac", static_cast<uint32_t>(header.size()), static_cast<uint32_t>(info.size()),
                                  static_cast<uint32_t>(f.body.size())) +
            "\r\n\r\n" + kv::test::Wrap(info) + "\r\n" + kv::kHeaderStartMarker + header + kv::kHeaderEndMarker +
            StoredBody(f) + kv::kBodyEnd;
  }
  return text + "[KORVALD ARCHIVE END]\r\n";
}

class EngineExtractTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = WorkFolder(::testing::UnitTest::GetInstance()->current_test_info()->name());
    ASSERT_TRUE(engine_.SetOutputFolder((folder_ + "/out").c_str()));
  }
  std::string Write(const std::string& text) {
    const std::string path = folder_ + "/archive.kva";
    WriteFile(path, text);
    return path;
  }

  std::string folder_;
  ArchiveEngine engine_;
  DecryptParameters params_ = {sizeof(DecryptParameters), X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, nullptr};
};

// A completed extraction logs message 52 with the path; a signed file extracted without a signer
// output logs message 2 and still counts as extracted. The first file's token is kept.
TEST_F(EngineExtractTest, MessagesTokenAndCertificateOutputs) {
  const std::string archive = Write(SignedArchive({{"a.txt", "first"}, {"b.txt", Content(3000, 1)}}, "TOKEN"));
  std::vector<FileResult> results(2);
  for (FileResult& r : results) r.size = KVARCHIVE_FILE_RESULT_SIZE;
  DWORD count = 2;
  PCCERT_CONTEXT originator = nullptr;
  KVLogCapture log;
  ASSERT_TRUE(engine_.DecryptAndVerify(archive.c_str(), &params_, results.data(), &count, &originator, nullptr))
      << std::hex << GetLastError();
  EXPECT_EQ(results[0].verifyStatus, 0u);
  EXPECT_EQ(results[1].verifyStatus, 0u);
  EXPECT_EQ(originator, nullptr);
  EXPECT_GE(log.Count(2, KVLOG_ERROR), 1u);
  const auto entries = log.Entries();
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.back().message, 52u);
  EXPECT_EQ(entries.back().severity, static_cast<unsigned>(KVLOG_INFO));
  EXPECT_EQ(entries.back().text, archive);
  BYTE token[16];
  DWORD size = sizeof token;
  ASSERT_TRUE(engine_.GetToken(token, &size));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(token), size), "TOKEN");
  // The next archive's first file has none: the token is empty afterwards.
  const std::string second = folder_ + "/second.kva";
  WriteFile(second, SignedArchive({{"c.txt", "x"}}, ""));
  ASSERT_TRUE(engine_.DecryptAndVerify(second.c_str(), &params_, results.data(), &count, nullptr, nullptr));
  size = 7;
  EXPECT_FALSE(engine_.GetToken(nullptr, &size));
  EXPECT_EQ(size, 7u);
}

// A caller asking for the signer's certificate alone receives it.
TEST_F(EngineExtractTest, SignerOutputAloneIsFilled) {
  const std::string archive = Write(SignedArchive({{"a.txt", "content"}}, ""));
  FileResult result;
  result.size = KVARCHIVE_FILE_RESULT_SIZE;
  DWORD count = 1;
  PCCERT_CONTEXT signer = nullptr;
  ASSERT_TRUE(engine_.DecryptAndVerify(archive.c_str(), &params_, &result, &count, nullptr, &signer));
  ASSERT_NE(signer, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(signer->pbCertEncoded), signer->cbCertEncoded), Signer().der());
  CertFreeCertificateContext(signer);
}

// An archive naming no file, and a null path.
TEST_F(EngineExtractTest, NothingToExtract) {
  const std::string archive = Write(kv::test::ArchiveStart(kv::test::FileListText({})) + "[KORVALD ARCHIVE END]\r\n");
  FileResult result;
  DWORD count = 1;
  KVLogCapture log;
  EXPECT_FALSE(engine_.DecryptAndVerify(archive.c_str(), &params_, &result, &count, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_TRUE(log.Logged(26, KVLOG_ERROR));
  PCCERT_CONTEXT originator = reinterpret_cast<PCCERT_CONTEXT>(1);
  EXPECT_FALSE(engine_.DecryptAndVerify(nullptr, &params_, &result, &count, &originator, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(originator, nullptr);
  EXPECT_TRUE(log.Logged(3, KVLOG_ERROR));
}

// A read-only file gets its time as well: the time is set before the file becomes read-only.
TEST_F(EngineExtractTest, RestoredReadOnlyFileKeepsItsStoredTime) {
  const std::string path = folder_ + "/file.txt";
  WriteFile(path, "x");
  EXPECT_TRUE(ArchiveEngine::RestoreFileProperties(path.c_str(), 0x8124, FILE_ATTRIBUTE_READONLY, 1400000000));
  struct stat s {};
  ASSERT_EQ(stat(path.c_str(), &s), 0);
  EXPECT_EQ(s.st_mtime, 1400000000);
  EXPECT_EQ(s.st_mode & S_IWUSR, 0u);
  // A later restore of a writable state succeeds on the read-only file.
  EXPECT_TRUE(ArchiveEngine::RestoreFileProperties(path.c_str(), 0x81B6, FILE_ATTRIBUTE_ARCHIVE, 0));
  ASSERT_EQ(stat(path.c_str(), &s), 0);
  EXPECT_NE(s.st_mode & S_IWUSR, 0u);
  EXPECT_EQ(s.st_mtime, 1400000000);
}

// Removing a failed file's output removes the folders made for it, and stops with a warning at
// one that is not empty.
TEST_F(EngineExtractTest, RemoveOutputStopsAtAFolderThatIsNotEmpty) {
  kv::ExtractionReader reader;
  ASSERT_TRUE(reader.SetOutputFolder((folder_ + "/base").c_str()));
  char path[ArchiveEngine::kPathChars];
  ASSERT_TRUE(engine_.MakeOutputPath(reader, "one/two/f.txt", path));
  EXPECT_EQ(std::string(path), folder_ + "/base/one/two/f.txt");
  EXPECT_EQ(reader.CreatedFolders().Count(), 3u);
  WriteFile(path, "partial");
  WriteFile(folder_ + "/base/one/other.txt", "someone else's");
  KVLogCapture log;
  EXPECT_FALSE(engine_.RemoveOutput(reader, path));
  EXPECT_FALSE(std::filesystem::exists(folder_ + "/base/one/two"));
  EXPECT_TRUE(std::filesystem::exists(folder_ + "/base/one/other.txt"));
  EXPECT_EQ(log.Count(35, KVLOG_WARNING), 1u);
  EXPECT_EQ(reader.CreatedFolders().Count(), 0u);
}

// Paths that do not fit the path buffer are refused, not cut.
TEST_F(EngineExtractTest, OverlongNameIsRefused) {
  kv::ExtractionReader reader;
  ASSERT_TRUE(reader.SetOutputFolder(folder_.c_str()));
  char path[ArchiveEngine::kPathChars];
  const std::string name(ArchiveEngine::kPathChars, 'n');
  EXPECT_FALSE(engine_.MakeOutputPath(reader, name.c_str(), path));
  EXPECT_EQ(GetLastError(), KVARCHIVE_E_FILE_IO);
  // An archive named without a folder writes into the current folder, not the root.
  kv::ExtractionReader bare;
  ASSERT_TRUE(engine_.MakeOutputPath(bare, "plain.txt", path));
  EXPECT_STREQ(path, "plain.txt");
}

[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new EncodeEnvironment);

}  // namespace
}  // namespace kvtest
