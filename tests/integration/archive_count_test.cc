// Counting an archive's files through the public interface: KVArchiveDecryptAndVerify with no
// result array. The archives are written here byte by byte, independently of the library's writer.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "../support/scratch_folder.h"
#include "kvarchiv/kvarchiv.h"

namespace {

// The length is one byte, which is DER's short form, so the content must stay under 128 bytes. The
// largest content built here, the list of three names, is 64 bytes.
std::string Der(uint8_t tag, const std::string& content) {
  return std::string(1, static_cast<char>(tag)) + static_cast<char>(content.size()) + content;
}

// The file list record: version 0 and one entry (name, empty second name, size, protection) per name.
std::string FileListDer(const std::vector<std::string>& names) {
  std::string entries;
  for (const std::string& name : names) {
    // For "a.txt" the fields take 7 + 2 + 3 + 4 = 16 bytes, so the entry is 18 with its own tag
    // and length. The bit string's first byte, 6, says how many low bits of 0x80 are unused, which
    // leaves the two bits 10.
    entries += Der(0x30, Der(0x19, name) + Der(0x19, "") + Der(0x02, "\x05") + Der(0x03, std::string("\x06\x80", 2)));
  }
  // The version byte is built with a count because a plain "\0" literal would convert to an empty
  // string and give an integer without content. With no names the second sequence is present but
  // empty, and the whole record is 7 bytes.
  return Der(0x30, Der(0x02, std::string(1, '\0')) + Der(0x30, entries));
}

std::string Base64(const std::string& bytes) {
  // EVP_EncodeBlock writes a terminating zero after the text, hence the extra byte, which the
  // resize drops again. For 66 bytes the buffer is 89 long and 88 characters remain.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(n);
  return out;
}

// The value goes out most significant byte first whatever the host's byte order, and 4 bytes
// always give 8 characters: 88 becomes "AAAAWA==".
std::string Packed(uint32_t value) {
  const char be[4] = {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
                      static_cast<char>(value)};
  return Base64(std::string(be, 4));
}

// Start marker, header line (its checksum field is not examined by readers), blank line, the list in
// lines of 64, then the first section's start marker.
std::string ArchiveText(const std::vector<std::string>& names) {
  std::string list = Base64(FileListDer(names));
  uint32_t length = static_cast<uint32_t>(list.size());
  // The length counts the Base64 characters without the line breaks added below, and its
  // complement stands before it. Three names from the first test give 66 bytes, so 88 characters
  // in lines of 64 and 24.
  std::string text = "[KORVALD ARCHIVE START]\r\nQXFAaa" + Packed(~length) + Packed(length) + Packed(0) + "\r\n\r\n";
  for (size_t i = 0; i < list.size(); i += 64) text += list.substr(i, 64) + "\r\n";
  return text + "[KORVALD FILE START]\r\n";
}

class ArchiveCountTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(scratch_.ok());
    engine_ = KVArchiveCreate();
    ASSERT_NE(engine_, nullptr);
  }
  // GoogleTest runs this even when SetUp stopped at a failed assertion, so engine_ can still be
  // null here.
  void TearDown() override { KVArchiveRelease(engine_); }
  std::string Write(const std::string& name, const std::string& bytes) {
    std::string path = (scratch_.path() / name).string();
    FILE* f = std::fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return path;
  }
  kvtest::ScratchFolder scratch_{"kvcount"};
  HANDLE engine_ = nullptr;
};

TEST_F(ArchiveCountTest, CountsTheNamesOfTheFileList) {
  std::string path = Write("three.kva", ArchiveText({"a.txt", "docs/b.txt", "c.bin"}));
  // Both outputs start with values the call must replace: 77 is not the expected count, and the
  // non-null pointer shows that the originator is cleared.
  DWORD count = 77;
  PCCERT_CONTEXT originator = reinterpret_cast<PCCERT_CONTEXT>(1);
  EXPECT_EQ(KVArchiveDecryptAndVerify(engine_, path.c_str(), nullptr, nullptr, nullptr, nullptr, &count, &originator,
                                      nullptr),
            TRUE);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(originator, nullptr);
}

TEST_F(ArchiveCountTest, FilesThatAreNotArchivesCountZeroWithTheReadersCode) {
  struct Case {
    const char* name;
    std::string bytes;
    DWORD code;
  } cases[] = {
      {"plain.txt", "just some text\r\n", KVARCHIVE_E_BAD_FORMAT},
      {"empty.kva", "", KVARCHIVE_E_UNEXPECTED_EOF},
      {"nolist.kva", ArchiveText({}), KVARCHIVE_E_NO_FILE_LIST},
  };
  for (const Case& c : cases) {
    std::string path = Write(c.name, c.bytes);
    DWORD count = 77;
    // Cleared in each round so that a code left by the previous case cannot satisfy the check. The
    // call itself returns TRUE, so only the last error tells these files from an archive that
    // counts normally.
    SetLastError(0);
    EXPECT_EQ(
        KVArchiveDecryptAndVerify(engine_, path.c_str(), nullptr, nullptr, nullptr, nullptr, &count, nullptr, nullptr),
        TRUE)
        << c.name;
    EXPECT_EQ(count, 0u) << c.name;
    EXPECT_EQ(GetLastError(), c.code) << c.name;
  }
}

TEST_F(ArchiveCountTest, MissingArchiveCountsZeroWithFileError) {
  // Starts above zero to show that the call writes the count even when there is no file to open.
  DWORD count = 5;
  std::string path = (scratch_.path() / "missing.kva").string();
  EXPECT_EQ(
      KVArchiveDecryptAndVerify(engine_, path.c_str(), nullptr, nullptr, nullptr, nullptr, &count, nullptr, nullptr),
      TRUE);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(GetLastError(), KVARCHIVE_E_FILE_IO);
}

TEST_F(ArchiveCountTest, MissingCountPointerIsRefused) {
  // The archive is a valid one, so the refusal can only come from the null count pointer. Without
  // a result array the count is the call's main output.
  std::string path = Write("one.kva", ArchiveText({"a.txt"}));
  EXPECT_EQ(
      KVArchiveDecryptAndVerify(engine_, path.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
      FALSE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

}  // namespace
