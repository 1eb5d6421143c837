// Both decoders on one archive, expecting every file back as it was packed: decrypted and verified
// as the mode says, under its own name.
#ifndef KVARCHIV_TESTS_INTEGRATION_ROUND_TRIP_SUPPORT_H_
#define KVARCHIV_TESTS_INTEGRATION_ROUND_TRIP_SUPPORT_H_

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "stream_test_support.h"

namespace kvtest {

inline std::string BaseName(const std::string& path) { return std::filesystem::path(path).filename().string(); }

// Extracts into out/engine and decodes into out/stream; files are the packed paths, contents what
// each held.
inline void ExpectBothDecodersGiveBack(const std::string& archive, DWORD mode, const std::vector<std::string>& files,
                                       const std::vector<std::string>& contents, const std::string& out) {
  const bool encrypted = mode != KVARCHIVE_MODE_SIGNED;
  const bool signs = mode != KVARCHIVE_MODE_ENCRYPTED;
  MyStore my;
  const Extraction x = Extract(archive, out + "/engine", {my.get()}, static_cast<DWORD>(files.size()));
  ASSERT_TRUE(x.ok) << std::hex << x.error;
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i]);
    const FileResult& r = x.records[i];
    ASSERT_EQ(std::string(r.name), BaseName(files[i]));
    EXPECT_TRUE(ReadFile(out + "/engine/" + r.name) == contents[i]);
    EXPECT_EQ(r.decryptStatus, encrypted ? 0u : KVARCHIVE_S_NOT_PROCESSED);
    EXPECT_EQ(r.verifyStatus, signs && !contents[i].empty() ? 0u : KVARCHIVE_S_NOT_PROCESSED);
  }
  StreamOptions options;
  options.folder = out + "/stream";
  const StreamResult s = StreamDecode(archive, options);
  ASSERT_EQ(s.count, files.size());
  EXPECT_EQ(s.state, static_cast<DWORD>(KVARCHIVE_DECODER_FINISHED));
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i]);
    EXPECT_EQ(BaseName(s.names[i]), BaseName(files[i]));
    EXPECT_EQ(s.status[i].lastError, 0u);
    EXPECT_EQ(s.status[i].decryptError, 0u);
    // An empty file carries no signature: none was checked.
    EXPECT_EQ(s.status[i].verifyError, signs && contents[i].empty() ? KVARCHIVE_S_NOT_PROCESSED : 0u);
    EXPECT_EQ(s.status[i].outputError, 0u);
    EXPECT_TRUE(ReadFile(options.folder + "/" + BaseName(files[i])) == contents[i]);
  }
}

}  // namespace kvtest

#endif  // KVARCHIV_TESTS_INTEGRATION_ROUND_TRIP_SUPPORT_H_
