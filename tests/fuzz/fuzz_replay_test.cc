// Every fuzz target over its seed corpus and its regression inputs: no input may crash, leak or
// read outside its buffer (the sanitizer builds see it), and a hostile archive writes nothing
// outside its output folder (the extraction target aborts).
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "targets/fuzz_targets.h"

namespace {

std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> files;
  if (!std::filesystem::is_directory(folder)) return files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.is_regular_file()) files.push_back(entry.path().string());
  }
  return files;
}

std::vector<uint8_t> Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<const kvfuzz::Target*> AllTargets() {
  std::vector<const kvfuzz::Target*> targets;
  for (const kvfuzz::Target* t = kvfuzz::kTargets; t->name != nullptr; ++t) targets.push_back(t);
  return targets;
}

class FuzzReplayTest : public ::testing::TestWithParam<const kvfuzz::Target*> {};

TEST_P(FuzzReplayTest, EveryCommittedInputIsHandled) {
  const kvfuzz::Target& target = *GetParam();
  const std::vector<std::string> seeds = FilesIn(std::string(KV_FUZZ_CORPUS_DIR) + "/" + target.name);
  ASSERT_FALSE(seeds.empty()) << "no seed corpus for " << target.name;
  std::vector<std::string> inputs = seeds;
  for (const std::string& f : FilesIn(std::string(KV_FUZZ_REGRESSION_DIR) + "/" + target.name)) inputs.push_back(f);
  for (const std::string& path : inputs) {
    const std::vector<uint8_t> bytes = Bytes(path);
    EXPECT_EQ(target.entry(bytes.data(), bytes.size()), 0) << path;
  }
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzReplayTest, ::testing::ValuesIn(AllTargets()),
                         [](const ::testing::TestParamInfo<const kvfuzz::Target*>& info) {
                           return std::string(info.param->name);
                         });

}  // namespace
