// A decompression bomb: a signed, compressed file of 64 MiB of zeros, whose body is a zlib stream
// of a few hundred KiB. The engine inflates it in pieces to the output file, and its memory stays far
// below the inflated size.
#include "hostile_test_support.h"

namespace kvtest {
namespace {

constexpr uintmax_t kInflatedBytes = 64u << 20;

TEST(HostileBombTest, SmallBodyThatInflatesFarIsStreamed) {
  Identity signer("bomb-signer", 1024);
  const std::string folder = WorkFolder("bomb");
  const std::string source = folder + "/zeros.bin";
  WriteFile(source, "");
  std::filesystem::resize_file(source, kInflatedBytes);  // sparse: no disk for the source
  const KeyMaterial keys(&signer, nullptr, 0, 0, {});
  const ArchiveParts parts =
      SplitArchive(MakeArchive(folder + "/archive.kva", KVARCHIVE_MODE_SIGNED, 1, 0, keys, {source}));
  ASSERT_EQ(parts.sections.size(), 1u);
  ASSERT_LT(LengthsOf(parts.sections[0]).body, 1u << 20);
  std::filesystem::remove(source);

  MyStore my;
  const long peakBefore = PeakMiB();
  const Extraction x = Extract(folder + "/archive.kva", folder + "/out", {my.get()}, 1);
  const long grown = PeakMiB() - peakBefore;
  ASSERT_TRUE(x.ok) << std::hex << x.error;
  EXPECT_EQ(x.records[0].verifyStatus, 0u);
  EXPECT_EQ(std::filesystem::file_size(folder + "/out/zeros.bin"), kInflatedBytes);
  if (kResidentSizeIsHeap) {
    EXPECT_LT(grown, 32) << "MiB held while inflating " << (kInflatedBytes >> 20) << " MiB";
  }
  EXPECT_TRUE(OnlyInside(folder, "out/", {"archive.kva"}));
}

[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new kvtest::EncodeEnvironment);

}  // namespace
}  // namespace kvtest
