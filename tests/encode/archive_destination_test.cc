// An archive already at the destination stays as it was until the new one is complete: it is
// neither opened nor truncated while the new archive is written, and only the rename replaces it.
// Run on Linux and, with the real CreateFile and MoveFileEx, under Wine.
#include "encode/archive_destination.h"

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

std::vector<std::string> Names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  return names;
}

class Destination : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(scratch_.ok());
    archive_ = scratch_.path() / "out.kva";
    WriteText(archive_, "the archive that was there");
    output_ = new FileOutputStream();
  }
  void TearDown() override {
    if (output_ != nullptr) output_->Release();
  }

  // Writes text into the temporary archive and flushes it.
  void Fill(const std::string& text) {
    std::string copy = text;
    uint32_t consumed = 0;
    int done = 0;
    ASSERT_EQ(output_->Write(reinterpret_cast<uint8_t*>(copy.data()), static_cast<uint32_t>(copy.size()), 1, &consumed,
                             &done),
              0u);
    ASSERT_EQ(output_->Flush(), 0u);
  }

  kvtest::ScratchFolder scratch_{"kvdest"};
  fs::path archive_;
  FileOutputStream* output_ = nullptr;
};

TEST_F(Destination, WritingLeavesTheExistingArchiveAlone) {
  ArchiveDestination destination;
  ASSERT_EQ(destination.Create(archive_.string().c_str(), *output_), 0u);
  ASSERT_NE(destination.TemporaryPath(), nullptr);
  EXPECT_NE(fs::path(destination.TemporaryPath()), archive_);
  Fill("the new archive");
  EXPECT_EQ(ReadText(archive_), "the archive that was there");
  ASSERT_EQ(destination.Commit(output_->Handle()), 0u);
  // Closed as the encoder closes it: while open, the file is shared with nobody on Windows.
  output_->Release();
  output_ = nullptr;
  EXPECT_EQ(ReadText(archive_), "the new archive");
  EXPECT_EQ(Names(scratch_.path()), std::vector<std::string>{"out.kva"});
}

TEST_F(Destination, ADiscardedArchiveLeavesTheExistingOneWhole) {
  {
    ArchiveDestination destination;
    ASSERT_EQ(destination.Create(archive_.string().c_str(), *output_), 0u);
    Fill("cut short");
    // As the encoder does: the output is closed before its file goes.
    output_->Release();
    output_ = nullptr;
    destination.Discard();
  }
  EXPECT_EQ(ReadText(archive_), "the archive that was there");
  EXPECT_EQ(Names(scratch_.path()), std::vector<std::string>{"out.kva"});
}

}  // namespace
}  // namespace kv
