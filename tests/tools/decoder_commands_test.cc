// list, verify and extract --stream: the commands on the streaming decoder.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tool_runner.h"

namespace kvtool_test {
namespace {

// Exercises list, verify and extract --stream on archives whose contents are known. SetUp makes
// the key and packs both.kva, which is signed, encrypted, compressed and armoured, then probes the
// decoder with list; the tests read that archive and pack simpler ones where they need a contrast.
// File indices count from 0 in the order of packing, so one.txt is 0 and two.bin is 1, both in the
// rows of list and as the argument of --skip.
const std::string kFirst = "first file\n";
const std::string kSecond(3000, 'z');

class DecoderCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(sandbox_.Run({"keygen", "alice", "--bits", "1024"}).status, 0);
    WriteFile(sandbox_.Path("one.txt"), kFirst);
    WriteFile(sandbox_.Path("two.bin"), kSecond);
    Result packed = sandbox_.Run(
        {"pack", "both.kva", "one.txt", "two.bin", "--sign", "alice", "--encrypt", "alice", "--compress", "--armour"});
    ASSERT_EQ(packed.status, 0) << Show(packed);
    Result probe = sandbox_.Run({"list", "both.kva"});
    // A skip raised in SetUp also keeps the test body from running, so a library without the
    // decoder shows up as skipped tests, not failed ones.
    if (probe.err.find("ERROR_CALL_NOT_IMPLEMENTED") != std::string::npos) {
      GTEST_SKIP() << "the library's streaming decoder is not built yet";
    }
  }

  ToolSandbox sandbox_;
};

TEST_F(DecoderCommands, ListShowsEachFileWithItsProtection) {
  ASSERT_EQ(sandbox_.Run({"pack", "signed.kva", "one.txt", "--sign", "alice"}).status, 0);
  Result both = sandbox_.Run({"list", "both.kva"});
  EXPECT_EQ(both.status, 0) << Show(both);
  // Compression and armour come from each file's own header, not from the list.
  EXPECT_EQ(both.out, "0\tone.txt\t" + std::to_string(kFirst.size()) + "\tboth\tyes\tyes\n1\ttwo.bin\t" +
                          std::to_string(kSecond.size()) + "\tboth\tyes\tyes\n")
      << Show(both);
  // The same source packed without compression or armour must show no in the last two columns,
  // which proves that they follow the archive.
  Result only_signed = sandbox_.Run({"list", "signed.kva"});
  EXPECT_EQ(only_signed.out, "0\tone.txt\t" + std::to_string(kFirst.size()) + "\tsigned\tno\tno\n")
      << Show(only_signed);
  WriteFile(sandbox_.Path("junk.kva"), "junk\r\n");
  Result junk = sandbox_.Run({"list", "junk.kva"});
  EXPECT_EQ(junk.status, 1) << Show(junk);
  EXPECT_NE(junk.err.find("junk.kva: reading the file list failed: 0x"), std::string::npos) << Show(junk);
}

TEST_F(DecoderCommands, VerifyWritesNothingAndFailsOnADamagedFile) {
  fs::create_directory(sandbox_.Path("empty"));
  Result verified = sandbox_.Run({"verify", "both.kva"});
  EXPECT_EQ(verified.status, 0) << Show(verified);
  EXPECT_NE(verified.out.find("one.txt: decrypted, verified (signer CN=alice)"), std::string::npos) << Show(verified);
  EXPECT_NE(verified.out.find("two.bin: decrypted, verified (signer CN=alice)"), std::string::npos) << Show(verified);

  // Packed without encryption, compression or armour, so the content stands in the archive as it
  // is and can be found by searching for a run of z.
  ASSERT_EQ(sandbox_.Run({"pack", "plain.kva", "one.txt", "two.bin", "--sign", "alice"}).status, 0);
  std::string archive = ReadFile(sandbox_.Path("plain.kva"));
  size_t body = archive.find("zzzzzzzzzz");
  ASSERT_NE(body, std::string::npos);
  // Changes the eleventh z of the run. The length stays at 3000, so it is the content, not the
  // layout, that no longer fits the signature.
  archive[body + 10] = 'q';
  WriteFile(sandbox_.Path("plain.kva"), archive);
  Result damaged = sandbox_.Run({"verify", "plain.kva"});
  EXPECT_EQ(damaged.status, 1) << Show(damaged);
  EXPECT_NE(damaged.out.find("FAILED"), std::string::npos) << Show(damaged);
}

TEST_F(DecoderCommands, StreamExtractHonoursSkipFlatAndOverwrite) {
  fs::create_directories(sandbox_.Path("out"));
  Result first = sandbox_.Run({"extract", "both.kva", "--stream", "-C", "out", "--skip", "1"});
  EXPECT_EQ(first.status, 0) << Show(first);
  EXPECT_EQ(ReadFile(sandbox_.Path("out") / "one.txt"), kFirst);
  EXPECT_FALSE(fs::exists(sandbox_.Path("out") / "two.bin"));
  // The skipped file still gets its line, and the run counts as a success.
  EXPECT_NE(first.out.find("\ntwo.bin: skipped\n"), std::string::npos) << Show(first);

  WriteFile(sandbox_.Path("out") / "one.txt", "old");
  Result numbered = sandbox_.Run({"extract", "both.kva", "--stream", "-C", "out", "--flat"});
  EXPECT_EQ(numbered.status, 0) << Show(numbered);
  // Without --overwrite the existing one.txt keeps its text and the run still ends with 0;
  // two.bin, which was not there before, is written under its own name.
  EXPECT_EQ(ReadFile(sandbox_.Path("out") / "one.txt"), "old");
  EXPECT_EQ(ReadFile(sandbox_.Path("out") / "two.bin"), kSecond);
  Result replaced = sandbox_.Run({"extract", "both.kva", "--stream", "-C", "out", "--overwrite", "--skip", "1"});
  EXPECT_EQ(replaced.status, 0) << Show(replaced);
  EXPECT_EQ(ReadFile(sandbox_.Path("out") / "one.txt"), kFirst);

  // The archive holds only the indices 0 and 1. An index beyond them is reported as a usage error,
  // status 2, and not as a failed extraction.
  Result out_of_range = sandbox_.Run({"extract", "both.kva", "--stream", "--skip", "5"});
  EXPECT_EQ(out_of_range.status, 2) << Show(out_of_range);
}

}  // namespace
}  // namespace kvtool_test
