// The streaming parser driven by the decoder's read loop over read buffers of many sizes (the
// capacity hook): the same archive decodes identically whatever the size, markers cut by a
// buffer's end are found, skipped files of any size are passed over, and a header or a file list
// longer than the buffer ends clearly.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "decode/stream/archive_decoder.h"
#include "decode/stream/file_decoder.h"
#include "decode_test_support.h"
#include "kvarchiv/kvarchiv_codes.h"
#include "parser_test_archive.h"

namespace kv::test {
namespace {

// A decoder whose parser state the tests can see.
class Decoder : public ArchiveDecoder {
 public:
  explicit Decoder(const std::string& path) : ArchiveDecoder(path.c_str(), 0) {}
  ~Decoder() override { Release(); }
  uint32_t ParserStateNow() const { return parserState_; }
  uint32_t CurrentFile() const { return currentFile_; }
};

class ParserStream : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "kvparserXXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string Write(const std::string& name, const std::string& archive) {
    const std::string path = dir_ + "/" + name;
    WriteWholeFile(path, archive);
    return path;
  }

  // Decodes path with a read buffer of capacity bytes into a folder of its own; the state.
  uint32_t Decode(const std::string& path, uint32_t capacity, const std::string& out,
                  const std::set<uint32_t>& skip = {}, uint32_t* lastError = nullptr) {
    Decoder decoder(path);
    decoder.SetReadBufferBytes(capacity);
    decoder.SetOutputFolder(out.c_str());
    EXPECT_NE(decoder.LoadFileList(), 0u);
    for (uint32_t i : skip) decoder.Files().GetAt(static_cast<int32_t>(i))->skip = 1;
    EXPECT_NE(decoder.Start(1), nullptr);
    for (uint32_t i = 0; i < decoder.Files().Count(); ++i) {
      FileDecoder* f = decoder.Files().GetAt(static_cast<int32_t>(i));
      EXPECT_EQ(f->DecryptionError() | f->OutputError(), 0u) << i;
      EXPECT_TRUE(f->VerificationError() == 0 || f->VerificationError() == KVARCHIVE_S_NOT_PROCESSED) << i;
    }
    if (lastError != nullptr) *lastError = decoder.LastError();
    return decoder.State();
  }

  void ExpectWritten(const std::string& out, const std::vector<ArchiveFile>& files,
                     const std::set<uint32_t>& skip = {}) {
    for (uint32_t i = 0; i < files.size(); ++i) {
      SCOPED_TRACE(files[i].name);
      if (skip.count(i) != 0) {
        EXPECT_FALSE(Exists(out + "/" + files[i].name));
      } else {
        EXPECT_EQ(ReadFile(out + "/" + files[i].name), files[i].content);
      }
    }
  }

  Signer signer_;
  std::string dir_;
};

// Raw and armoured, compressed, empty, 767 bytes (1024 Base64 characters ending in "="), and raw
// content that holds the section end line.
std::vector<ArchiveFile> MixedFiles() {
  return {{"a.txt", PatternBytes(700, 1)},
          {"b.txt", PatternBytes(767, 2), true},
          {"c.txt", ""},
          {"d.txt", PatternBytes(9000, 4), true, true},
          {"e.txt", PatternBytes(2000, 5) + "\r\n[KORVALD FILE END]\r\n" + PatternBytes(3000, 6)},
          {"f.txt", PatternBytes(40, 7), false, true}};
}

TEST_F(ParserStream, EveryBufferSizeDecodesTheSame) {
  const std::vector<ArchiveFile> files = MixedFiles();
  const std::string path = Write("mixed.kva", SignedArchive(signer_, files));
  // Sizes just above the largest header, stepping so that every marker falls across a buffer end
  // somewhere, and the standard size.
  std::vector<uint32_t> sizes;
  for (uint32_t size = 1200; size < 1300; size += 7) sizes.push_back(size);
  for (uint32_t size : {1500u, 2047u, 3001u, 4096u, 0u}) sizes.push_back(size);
  for (uint32_t size : sizes) {
    SCOPED_TRACE(size);
    const std::string out = dir_ + "/out" + std::to_string(size);
    ASSERT_EQ(Decode(path, size, out), KVARCHIVE_DECODER_FINISHED);
    ExpectWritten(out, files);
  }
}

TEST_F(ParserStream, SkippedFilesOfAnySizeArePassedOver) {
  const std::vector<ArchiveFile> files = MixedFiles();
  const std::string path = Write("mixed.kva", SignedArchive(signer_, files));
  // The first, a large armoured one in the middle, the raw one holding the end line, the last.
  for (const std::set<uint32_t>& skip :
       {std::set<uint32_t>{0}, std::set<uint32_t>{3}, std::set<uint32_t>{4}, std::set<uint32_t>{1, 4, 5}}) {
    for (uint32_t size : {1300u, 0u}) {
      SCOPED_TRACE(size);
      const std::string out = dir_ + "/skip" + std::to_string(*skip.begin()) + "-" + std::to_string(skip.size()) + "-" +
                              std::to_string(size);
      ASSERT_EQ(Decode(path, size, out, skip), KVARCHIVE_DECODER_FINISHED);
      ExpectWritten(out, files, skip);
    }
  }
}

TEST_F(ParserStream, FileListLongerThanTheBufferIsPassedOver) {
  std::vector<ArchiveFile> files;
  for (int i = 0; i < 80; ++i) files.push_back({"file" + std::to_string(i) + ".bin", PatternBytes(3, i)});
  const std::string archive = SignedArchive(signer_, files);
  ASSERT_GT(archive.find(kFileStartMarker), 1300u);
  const std::string out = dir_ + "/many";
  ASSERT_EQ(Decode(Write("many.kva", archive), 1300, out), KVARCHIVE_DECODER_FINISHED);
  ExpectWritten(out, files);
}

// The buffer grows for a header that does not fit it.
TEST_F(ParserStream, HeaderLargerThanTheBufferIsRead) {
  const std::vector<ArchiveFile> files = {{"a.txt", PatternBytes(100, 1)}, {"b.txt", PatternBytes(5000, 2)}};
  uint32_t lastError = 0;
  const std::string out = dir_ + "/small";
  EXPECT_EQ(Decode(Write("one.kva", SignedArchive(signer_, files)), 600, out, {}, &lastError),
            KVARCHIVE_DECODER_FINISHED);
  EXPECT_EQ(lastError, 0u);
  ExpectWritten(out, files);
}

// A buffer that ends inside a marker consumes nothing of it; the next one, which starts with the
// same bytes, finds it.
TEST_F(ParserStream, MarkerCutByTheBufferEndIsFoundInTheNext) {
  const std::vector<ArchiveFile> files = {{"a.txt", PatternBytes(100, 1)}};
  std::string archive = SignedArchive(signer_, files);
  const std::string path = Write("one.kva", archive);
  Decoder decoder(path);
  ASSERT_EQ(decoder.LoadFileList(), 1u);
  const size_t cut = archive.find(kFileStartMarker) + 11;  // "...[KORVALD FI"
  uint32_t consumed = 0;
  ASSERT_EQ(
      decoder.Parse(reinterpret_cast<uint8_t*>(archive.data()), static_cast<uint32_t>(cut), 0, &consumed, nullptr), 0u);
  EXPECT_EQ(decoder.ParserStateNow(), kParserSeekFileStart);
  EXPECT_LE(consumed, archive.find(kFileStartMarker));
  std::string rest = archive.substr(consumed, archive.find(kHeaderStartMarker) - consumed);
  uint32_t more = 0;
  ASSERT_EQ(
      decoder.Parse(reinterpret_cast<uint8_t*>(rest.data()), static_cast<uint32_t>(rest.size()), 0, &more, nullptr),
      0u);
  EXPECT_EQ(decoder.ParserStateNow(), kParserFileLine);
  EXPECT_EQ(consumed + more, archive.find(kFileStartMarker) + MarkerLength(kFileStartMarker));
}

// Decoding with an empty list parses nothing: the read loop loads the list first.
TEST_F(ParserStream, ParseWithoutAListTakesNothing) {
  Decoder decoder(Write("none.kva", "[KORVALD FILE START]\r\n"));
  std::string bytes = "[KORVALD FILE START]\r\n";
  uint32_t consumed = 0;
  EXPECT_EQ(decoder.Parse(reinterpret_cast<uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()), 1, &consumed,
                          nullptr),
            0u);
  EXPECT_EQ(consumed, 0u);
}

}  // namespace
}  // namespace kv::test
