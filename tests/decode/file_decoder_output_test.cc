// Where a file decoder writes: the stored name below the output folder, with or without its
// folders, numbered instead of overwritten, and never outside the output folder. A file gets its
// name when it is found good (RestoreAttributes); until then it has a temporary one.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "decode/stream/archive_decoder.h"
#include "decode/stream/file_decoder.h"
#include "decode_test_support.h"
#include "kvarchiv/kvarchiv_codes.h"

namespace kv::test {
namespace {

// One reference to a file decoder, dropped at the end of the scope.
class FileRef {
 public:
  FileRef(const char* name, ArchiveDecoder* owner) : file_(new FileDecoder(name, 0, 0, 0, owner)) {}
  ~FileRef() { file_->Release(); }
  FileRef(const FileRef&) = delete;
  FileRef& operator=(const FileRef&) = delete;
  FileDecoder* operator->() const { return file_; }

 private:
  FileDecoder* file_;
};

class OutputNames : public ::testing::Test {
 protected:
  OutputNames() : decoder_("unused.kva", 0), out_(dir_ / "out") { decoder_.SetOutputFolder(out_.c_str()); }

  // A path below the output folder, written with '/' here, as the decoder names it: with the
  // native separator.
  std::string OnDisk(std::string relative) const {
    for (char& c : relative) {
      if (c == '/') c = kPathSeparator;
    }
    return out_ + kPathSeparator + relative;
  }

  // Every file and folder made below the test's folder, relative to the output folder; a name
  // outside it keeps a leading "../".
  std::vector<std::string> Made() const {
    std::vector<std::string> made;
    for (auto& entry : std::filesystem::recursive_directory_iterator(dir_.path()))
      if (entry.is_regular_file()) made.push_back(std::filesystem::relative(entry.path(), out_).generic_string());
    return made;
  }

  TempDir dir_;
  ArchiveDecoder decoder_;
  std::string out_;
};

struct NameCase {
  const char* stored;
  int useFolders;
  const char* written;  // below the output folder; null: refused
};

class StoredNames : public OutputNames, public ::testing::WithParamInterface<NameCase> {};

TEST_P(StoredNames, LandBelowTheOutputFolder) {
  const NameCase c = GetParam();
  decoder_.SetUseFolders(c.useFolders);
  FileRef file(c.stored, &decoder_);
  const uint32_t result = file->CreateOutputFile();
  if (c.written == nullptr) {
    EXPECT_EQ(result, static_cast<uint32_t>(ERROR_INVALID_NAME));
    EXPECT_EQ(file->OutputError(), static_cast<uint32_t>(ERROR_INVALID_NAME));
    EXPECT_TRUE(file->OutputPath().IsEmpty());
    EXPECT_TRUE(Made().empty());
    return;
  }
  ASSERT_EQ(result, 0u);
  // Written under a temporary name, named only once it is good.
  EXPECT_TRUE(file->OutputPath().IsEmpty());
  ASSERT_EQ(file->RestoreAttributes(), 0u);
  EXPECT_EQ(std::string(file->OutputPath().Get()), OnDisk(c.written));
  EXPECT_EQ(Made(), std::vector<std::string>{c.written});
}

INSTANTIATE_TEST_SUITE_P(
    Names, StoredNames,
    ::testing::Values(NameCase{"a.txt", 1, "a.txt"}, NameCase{"docs\\a.txt", 1, "docs/a.txt"},
                      NameCase{"docs\\a.txt", 0, "a.txt"}, NameCase{"docs/a.txt", 0, "a.txt"},
                      NameCase{"docs/a.txt", 1, "docs/a.txt"}, NameCase{"docs/sub\\a.txt", 1, "docs/sub/a.txt"},
                      NameCase{"docs\\sub/a.txt", 0, "a.txt"}, NameCase{"..\\..\\evil.txt", 1, "evil.txt"},
                      NameCase{"../../evil.txt", 0, "evil.txt"}, NameCase{"docs/../../../evil.txt", 1, "docs/evil.txt"},
                      NameCase{"/etc/passwd", 1, "etc/passwd"}, NameCase{"\\etc\\passwd", 0, "passwd"},
                      NameCase{"C:\\Windows\\x.dll", 1, "Windows/x.dll"}, NameCase{"C:x.dll", 1, "x.dll"},
                      NameCase{"a/./b/../c.txt", 1, "a/b/c.txt"},
                      NameCase{"\\\\server\\share\\f.txt", 1, "server/share/f.txt"},
                      NameCase{"docs//a.txt", 1, "docs/a.txt"}, NameCase{"..", 1, nullptr},
                      NameCase{"docs/", 1, nullptr}, NameCase{"docs/..", 0, nullptr}, NameCase{"", 1, nullptr},
                      NameCase{"C:\\", 1, nullptr}, NameCase{"docs\\CON.txt", 1, "docs/_CON.txt"},
                      NameCase{"lpt1/a.txt", 1, "_lpt1/a.txt"}, NameCase{"a.txt:stream", 1, "a.txt_stream"},
                      NameCase{"docs. /b?.txt.", 1, "docs/b_.txt"}, NameCase{"nul", 0, "_nul"}));

TEST_F(OutputNames, ExistingFilesGetNumberedNamesUnlessOverwriting) {
  WriteWholeFile(OnDisk("docs/a.txt"), "old");
  {
    FileRef first("docs\\a.txt", &decoder_);
    ASSERT_EQ(first->CreateOutputFile(), 0u);
    ASSERT_EQ(first->RestoreAttributes(), 0u);
    EXPECT_EQ(std::string(first->OutputPath().Get()), OnDisk("docs/1a.txt"));
  }
  {
    FileRef second("docs\\a.txt", &decoder_);
    ASSERT_EQ(second->CreateOutputFile(), 0u);
    ASSERT_EQ(second->RestoreAttributes(), 0u);
    EXPECT_EQ(std::string(second->OutputPath().Get()), OnDisk("docs/2a.txt"));
  }
  EXPECT_EQ(ReadFile(OnDisk("docs/a.txt")), "old");
  decoder_.SetOverwrite(1);
  {
    FileRef third("docs\\a.txt", &decoder_);
    ASSERT_EQ(third->CreateOutputFile(), 0u);
    ASSERT_EQ(third->RestoreAttributes(), 0u);
    EXPECT_EQ(std::string(third->OutputPath().Get()), OnDisk("docs/a.txt"));
  }
  EXPECT_EQ(ReadFile(OnDisk("docs/a.txt")), "");
}

TEST_F(OutputNames, WithoutWritingFilesNothingIsCreated) {
  decoder_.SetWriteFiles(0);
  FileRef file("docs\\a.txt", &decoder_);
  EXPECT_EQ(file->CreateOutputFile(), 0u);
  EXPECT_TRUE(file->OutputPath().IsEmpty());
  EXPECT_FALSE(Exists(out_));
}

TEST_F(OutputNames, AFileThatCannotBeCreatedSetsTheOutputError) {
  WriteWholeFile(dir_ / "blocker", "a file where the output folder should be");
  decoder_.SetOutputFolder((dir_ / "blocker").c_str());
  FileRef file("a.txt", &decoder_);
  const uint32_t result = file->CreateOutputFile();
  EXPECT_NE(result, 0u);
  EXPECT_EQ(file->OutputError(), result);
  EXPECT_TRUE(file->OutputPath().IsEmpty());
}

TEST_F(OutputNames, AnUnknownModeIsRefusedAndItsOutputDeleted) {
  FileRef file("a.txt", &decoder_);
  EXPECT_EQ(file->GetReadyForDecode(), KVARCHIVE_E_BAD_MODE);
  EXPECT_EQ(file->DecryptionError(), 0u);
  EXPECT_EQ(file->VerificationError(), 0u);
  EXPECT_EQ(file->OutputError(), 0u);
  EXPECT_TRUE(file->OutputPath().IsEmpty());
  EXPECT_TRUE(Made().empty());
}

}  // namespace
}  // namespace kv::test
