// Extracted files never write into a file that is already there: not at its final name, not at a
// temporary name that appeared meanwhile, not through a second link to it. Run on Linux and, with
// the real CreateFile and MoveFileEx, under Wine.
#include "decode/output_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../support/scratch_folder.h"
#include "base/win.h"
#include "streams/file_output_stream.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteText(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

uint32_t Put(FileOutputStream* stream, const std::string& text) {
  std::string copy = text;
  uint32_t consumed = 0;
  int done = 0;
  return stream->Write(reinterpret_cast<uint8_t*>(copy.data()), static_cast<uint32_t>(copy.size()), 1, &consumed,
                       &done);
}

class OutputFiles : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(scratch_.ok()); }

  // The scratch folder as the output code takes it: with the native separator at its end.
  std::string Folder() const { return scratch_.path().string() + kPathSeparator; }
  fs::path At(const char* name) const { return scratch_.path() / name; }

  kvtest::ScratchFolder scratch_{"kvoutput"};
};

TEST_F(OutputFiles, ANewFileIsNeverOpenedOverAnExistingOne) {
  WriteText(At("taken.txt"), "keep me");
  FileOutputStream* stream = new FileOutputStream();
  const uint32_t code = stream->OpenNew((Folder() + "taken.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
  EXPECT_TRUE(code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) << code;
  EXPECT_FALSE(stream->IsOpen());
  stream->Release();
  EXPECT_EQ(ReadText(At("taken.txt")), "keep me");
}

TEST_F(OutputFiles, AnExistingNameGetsANumberedNameAndKeepsItsContent) {
  WriteText(At("a.txt"), "first");
  WriteText(At("1a.txt"), "second");
  OutputFile output;
  ASSERT_EQ(output.Create(Folder().c_str()), 0u);
  ASSERT_EQ(Put(output.Stream(), "extracted"), 0u);
  ASSERT_EQ(output.Commit("a.txt", false, 0, false), 0u);
  EXPECT_EQ(output.Number(), 2u);
  EXPECT_EQ(fs::path(output.FinalPath().Get()), At("2a.txt"));
  EXPECT_EQ(ReadText(At("a.txt")), "first");
  EXPECT_EQ(ReadText(At("1a.txt")), "second");
  EXPECT_EQ(ReadText(At("2a.txt")), "extracted");
}

TEST_F(OutputFiles, OverwritingReplacesTheNameNotTheFileBehindIt) {
  WriteText(At("a.txt"), "old content");
  // A second name of the old file: written through, it would show the new content.
  fs::create_hard_link(At("a.txt"), At("other-link.txt"));
  OutputFile output;
  ASSERT_EQ(output.Create(Folder().c_str()), 0u);
  ASSERT_EQ(Put(output.Stream(), "new content"), 0u);
  ASSERT_EQ(output.Commit("a.txt", true, 0, false), 0u);
  EXPECT_EQ(output.Number(), 0u);
  EXPECT_EQ(ReadText(At("a.txt")), "new content");
  EXPECT_EQ(ReadText(At("other-link.txt")), "old content");
}

TEST_F(OutputFiles, ADiscardedOutputLeavesOnlyWhatWasThere) {
  WriteText(At("a.txt"), "old content");
  {
    OutputFile output;
    ASSERT_EQ(output.Create(Folder().c_str()), 0u);
    ASSERT_EQ(Put(output.Stream(), "unverified"), 0u);
    output.Discard();
    OutputFile dropped;
    ASSERT_EQ(dropped.Create(Folder().c_str()), 0u);
    ASSERT_EQ(Put(dropped.Stream(), "unverified too"), 0u);
  }
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(scratch_.path())) names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"a.txt"});
  EXPECT_EQ(ReadText(At("a.txt")), "old content");
}

}  // namespace
}  // namespace kv
