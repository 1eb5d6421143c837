// Shared pieces of the streaming decoder tests, on top of the stream tests' own: private folders,
// whole-file reads and random contents.
#ifndef KVARCHIV_TESTS_DECODE_DECODE_TEST_SUPPORT_H_
#define KVARCHIV_TESTS_DECODE_DECODE_TEST_SUPPORT_H_

#include <filesystem>
#include <fstream>
#include <string>

#include "../streams/stream_test_support.h"

namespace kv::test {

inline void WriteWholeFile(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

inline bool Exists(const std::string& path) { return std::filesystem::exists(path); }

}  // namespace kv::test

#endif  // KVARCHIV_TESTS_DECODE_DECODE_TEST_SUPPORT_H_
