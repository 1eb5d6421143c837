// Very long names in the file list (the other hostile forms are in extract_failures_test): a
// component longer than the file system allows, paths longer than a path buffer, and a name of
// tens of thousands of characters. The engine stops at the name with the file code, before writing
// anything for it or the files after it, and nothing lands outside the output folder.
#include "hostile_test_support.h"

namespace kvtest {
namespace {

struct LongName {
  const char* label;
  std::string name;
};

std::string Repeated(const std::string& part, size_t times) {
  std::string s;
  for (size_t i = 0; i < times; ++i) s += part;
  return s;
}

TEST(HostileNamesTest, VeryLongNamesStopTheExtraction) {
  Identity signer("names-signer", 1024);
  const std::string folder = WorkFolder("names");
  std::filesystem::create_directory(folder + "/src");
  const std::vector<std::string> sources = MakeSources(folder + "/src", {10, 20}, 21);
  const KeyMaterial keys(&signer, nullptr, 0, 0, {});
  const std::string made = MakeArchive(folder + "/made.kva", KVARCHIVE_MODE_SIGNED, 0, 0, keys, sources);
  const LongName names[] = {
      {"ComponentBeyondTheFileSystem", std::string(256, 'c')},
      {"LongComponent", std::string(300, 'c') + ".txt"},
      {"LongPath", Repeated(std::string(100, 'd') + "/", 45) + "f.txt"},
      {"LongPathWithClimbs", Repeated("../" + std::string(60, 'e') + "\\", 80) + "g.txt"},
      {"HugeName", std::string(60000, 'h')},
  };
  MyStore my;
  for (const LongName& n : names) {
    SCOPED_TRACE(n.label);
    const std::string out = folder + "/deep/out";
    std::filesystem::remove_all(folder + "/deep");
    WriteFile(folder + "/archive.kva", WithFileList(made, {n.name, "kept.txt"}));
    const Extraction x = Extract(folder + "/archive.kva", out, {my.get()}, 2);
    // The output path cannot be made: the extraction stops there with the file code.
    EXPECT_FALSE(x.ok);
    EXPECT_EQ(x.error, KVARCHIVE_E_FILE_IO) << std::hex << x.error;
    EXPECT_FALSE(std::filesystem::exists(out + "/kept.txt"));
    EXPECT_TRUE(OnlyInside(folder, "deep/", {"archive.kva", "made.kva", "src/", "src/f0.bin", "src/f1.bin"}));
  }
}

[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new kvtest::EncodeEnvironment);

}  // namespace
}  // namespace kvtest
