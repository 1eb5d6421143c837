// Sources around the format's size limits, as sparse files that take no disk space: above 2 GiB
// they keep their time and permission rows and their permission bits; at 4 GiB and above they are
// refused when added, and a source that grows past the limit after it was added fails its file.
#include <sys/stat.h>

#include <filesystem>

#include "../integration/encode_test_support.h"
#include "asn1/asn1_value.h"
#include "asn1/kv_file_info_data.h"
#include "encode/archive_encoder.h"
#include "encode/archive_file.h"
#include "encode/asn1_records.h"
#include "encode/file_header_source.h"
#include "kvarchiv/kvarchiv_codes.h"
#include "kvlog64_capture.h"

namespace {

namespace fs = std::filesystem;

// The test framework takes ownership of the environment and deletes it, so a plain new is enough.
// The variable exists so that the registration runs during static initialisation, before the tests
// start.
[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new kvtest::EncodeEnvironment);

constexpr uint64_t kGiB = 1ull << 30;

class LargeSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = kvtest::WorkFolder(::testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  // Creates the file empty and then stretches it: the added range reads as zeros and, on file
  // systems that support holes, takes up no blocks.
  std::string Sparse(const std::string& name, uint64_t size) {
    const std::string path = folder_ + "/" + name;
    kvtest::WriteFile(path, "");
    fs::resize_file(path, size);
    return path;
  }
  std::string folder_;
};

TEST_F(LargeSourceTest, SourcesAbove2GiBKeepTheirTimeAndPermissionRows) {
  // 5 * 2^30 / 2 is 2,684,354,560 bytes, past the 2,147,483,647 that a signed 32-bit size can
  // hold.
  const std::string path = Sparse("big.bin", 5 * kGiB / 2);
  struct stat status;
  ASSERT_EQ(stat(path.c_str(), &status), 0);
  kv::FileHeaderSource source;
  source.sourcePath = path.c_str();
  kv::BinaryData header;
  ASSERT_EQ(kv::WriteFileHeader(source, header), 0u);
  const std::string text(header.Data(), header.Data() + header.Length());
  EXPECT_NE(text.find("TimeDate-Info:   " + std::to_string(status.st_mtime) + "\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Permission-Info:   "), std::string::npos) << text;
  EXPECT_NE(text.find("FileAttributes-Info:   "), std::string::npos) << text;

  // The information record's permission bits come from the same status.
  const EncoderSettings settings = {0, KVARCHIVE_MODE_SIGNED, 0, 0};
  kv::ArchiveEncoder encoder(&settings, nullptr);
  kv::ArchiveFile* file = new kv::ArchiveFile(path.c_str(), KVARCHIVE_MODE_SIGNED, &encoder);
  kv::BinaryData info;
  ASSERT_EQ(kv::BuildFileInfo(encoder, *file, info), 0u);
  // The record is already in info, so the reference that came with new is given up here, through
  // Release and not delete, ahead of the assertions on the record.
  file->Release();
  // The record comes back as Base64 text, so it has to be turned into DER before the decoder sees
  // it.
  const std::string der = kvtest::Base64Decode(std::string(info.Data(), info.Data() + info.Length()));
  kv::FileInfoData* decoded = nullptr;
  ASSERT_EQ(
      kv::DecodeFileInfoData(reinterpret_cast<const uint8_t*>(der.data()), static_cast<uint32_t>(der.size()), &decoded),
      0);
  kv::Asn1Ptr<kv::FileInfoData> record(decoded);
  // The next line reads byte 0, so the length has to be settled first. 0xC0 is 1100 0000: the
  // first two bits are set.
  ASSERT_EQ(ASN1_STRING_length(record->fileInfo->permissions), 1);
  EXPECT_EQ(ASN1_STRING_get0_data(record->fileInfo->permissions)[0], 0xC0);  // read and write
}

TEST_F(LargeSourceTest, SourcesOf4GiBOrMoreAreRefusedWhenAdded) {
  // The limit is what an unsigned 32-bit size holds: 4 GiB - 1 is 4,294,967,295 and fits, 4 GiB is
  // one more and does not.
  const struct {
    const char* name;
    uint64_t size;
    bool accepted;
  } cases[] = {
      {"just-below", 4 * kGiB - 1, true},
      {"exactly-4", 4 * kGiB, false},
      {"above", 6 * kGiB, false},
  };
  kvtest::Identity identity("large", 1024);
  kvtest::KeyMaterial keys(&identity, nullptr, 0, 0, {});
  const EncoderSettings settings = {0, KVARCHIVE_MODE_SIGNED, 0, 0};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Sparse(c.name, c.size);
    kv::ArchiveEncoder encoder(&settings, keys.For(KVARCHIVE_MODE_SIGNED));
    // Cleared so that an error left by an earlier case cannot pass for the code of this AddFile.
    SetLastError(0);
    EXPECT_EQ(encoder.AddFile(path.c_str()), c.accepted ? TRUE : FALSE);
    if (!c.accepted) {
      EXPECT_EQ(GetLastError(), KVARCHIVE_E_TOO_LARGE);
    }
    EXPECT_EQ(encoder.Files().Count(), c.accepted ? 1u : 0u);
    fs::remove(path);
  }
}

TEST_F(LargeSourceTest, SourceThatGrewPast4GiBAfterItWasAddedFailsWithoutAnArchive) {
  kvtest::Identity identity("grown", 1024);
  kvtest::KeyMaterial keys(&identity, nullptr, 0, 0, {});
  const EncoderSettings settings = {0, KVARCHIVE_MODE_SIGNED, 0, 0};
  const std::string path = folder_ + "/grows.bin";
  kvtest::WriteFile(path, "small");
  kv::ArchiveEncoder encoder(&settings, keys.For(KVARCHIVE_MODE_SIGNED));
  ASSERT_TRUE(encoder.AddFile(path.c_str()));
  // The growth has to come after AddFile, which saw five bytes, and before encoding. 4 GiB + 1 cut
  // to 32 bits would be 1, so a truncated size would look like a tiny valid file.
  fs::resize_file(path, 4 * kGiB + 1);
  KVLogCapture log;
  const std::string archive = folder_ + "/grown.kva";
  // Starting succeeds although the file is going to fail; the failure shows up later, in the state
  // that GetStatus returns.
  ASSERT_TRUE(encoder.EncodeToFile(archive.c_str()));
  WORD current = 0, index = 0, total = 0;
  DWORD state = KVARCHIVE_ENCODER_RUNNING;
  while (state == KVARCHIVE_ENCODER_RUNNING) state = encoder.GetStatus(0, &current, &index, &total);
  EXPECT_EQ(state, KVARCHIVE_ENCODER_FAILED);
  bool reported = false;
  // Other messages may be logged as well and in any order, so one matching entry is enough.
  for (const auto& e : log.Entries())
    reported |= e.message == 87 && e.text == "ProtectFile" && e.number == KVARCHIVE_E_TOO_LARGE;
  EXPECT_TRUE(reported);
  EXPECT_FALSE(fs::exists(archive));
  fs::remove(path);
}

}  // namespace
