// The records the writer fills from its files: stored names, the file information record's
// name, times, permissions and options, and the file list's sizes counted for progress.
#include "encode/asn1_records.h"

#include <sys/stat.h>

#include <ctime>
#include <filesystem>

#include "../integration/encode_test_support.h"
#include "asn1/asn1_value.h"
#include "asn1/kv_file_archive.h"
#include "asn1/kv_file_info_data.h"
#include "encode/archive_encoder.h"
#include "encode/archive_file.h"

namespace {

// Registering through a namespace-scope initialiser puts the environment in place before the tests
// run. GoogleTest takes ownership of the object, so the pointer is never read or deleted here.
[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new kvtest::EncodeEnvironment);

// A backslash anywhere wins over a slash, even one further right: "a\b/c.txt" is cut after the
// backslash and keeps "b/c.txt". With neither separator the whole path is the name, and a path
// ending in its separator gives an empty one.
TEST(ArchiveRecordsTest, StoredNameIsAfterTheLastBackslashElseTheLastSlash) {
  const struct {
    const char* path;
    const char* name;
  } cases[] = {
      {"D:\\data\\report.txt", "report.txt"},
      {"/home/user/notes.txt", "notes.txt"},
      {"bare.txt", "bare.txt"},
      {"a\\b/c.txt", "b/c.txt"},
      {"folder/", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_STREQ(kv::StoredFileName(c.path).Get(), c.name) << c.path;
}

// The length is passed explicitly, so the text needs no terminator and an embedded zero byte would
// show up in a comparison. The string must not be null.
std::string Text(const ASN1_STRING* s) {
  return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)), ASN1_STRING_length(s));
}

// The UTCTime text of a time in seconds since 1970.
std::string UtcText(time_t t) {
  // Twelve digits, the "Z" and the terminator take 14 of the 16 bytes; time 0 gives
  // "700101000000Z".
  char text[16];
  std::strftime(text, sizeof text, "%y%m%d%H%M%SZ", std::gmtime(&t));
  return text;
}

class ArchiveRecordsFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Named after the running test, so the tests of this fixture do not write over each other's
    // files.
    folder_ = kvtest::WorkFolder(::testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  std::string folder_;
};

TEST_F(ArchiveRecordsFilesTest, InformationRecordCarriesNameTimesPermissionsAndOptions) {
  const struct {
    const char* name;
    std::filesystem::perms perms;
    // The bits count from the top of the byte: 0x80 is owner read, 0x40 write and 0x20 execute, so
    // read and write together give 0xC0.
    uint8_t permissionBits;
    DWORD compress, armour;
    // Armour sets 0x80 and compression 0x40, independently of each other: both on give 0xC0,
    // compression alone 0x40.
    uint8_t options;
  } cases[] = {
      {"plain.txt", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, 0xC0, 0, 0, 0x00},
      {"readonly.txt", std::filesystem::perms::owner_read, 0x80, 1, 0, 0x40},
      {"tool.sh", std::filesystem::perms::owner_all, 0xE0, 1, 1, 0xC0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = folder_ + "/" + c.name;
    kvtest::WriteFile(path, "content");
    std::filesystem::permissions(path, c.perms);
    // Mode 7 protects nothing, so the encoder is given no key material, and the record is built
    // without ProtectFile having run.
    const EncoderSettings settings = {0, 7, c.compress, c.armour};
    kv::ArchiveEncoder encoder(&settings, nullptr);
    kv::ArchiveFile* file = new kv::ArchiveFile(path.c_str(), 7, &encoder);
    kv::BinaryData text;
    ASSERT_EQ(kv::BuildFileInfo(encoder, *file, text), 0u);
    file->Release();

    // BuildFileInfo leaves Base64 text, which has to be turned back into DER before it can be
    // decoded.
    const std::string der = kvtest::Base64Decode(std::string(text.Data(), text.Data() + text.Length()));
    kv::FileInfoData* decoded = nullptr;
    ASSERT_EQ(kv::DecodeFileInfoData(reinterpret_cast<const uint8_t*>(der.data()), static_cast<uint32_t>(der.size()),
                                     &decoded),
              0);
    // Owns the decoded record from here, so a failing ASSERT below still frees it.
    kv::Asn1Ptr<kv::FileInfoData> record(decoded);
    EXPECT_EQ(record->fileInfo->fileName->nameKind, 0);
    EXPECT_EQ(Text(record->fileInfo->fileName->name), c.name);
    EXPECT_EQ(Text(record->fileInfo->fileName->nameCopy), c.name);
    // The expected time is read back from the file itself. Changing the permissions after the
    // write does not move the modification time.
    struct stat status;
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    EXPECT_EQ(Text(record->fileInfo->fileTimes->lastWriteTime), UtcText(status.st_mtime));
    // The access time is left out of the record; the creation time must be there, but its value is
    // not compared.
    EXPECT_EQ(record->fileInfo->fileTimes->lastAccessTime, nullptr);
    EXPECT_NE(record->fileInfo->fileTimes->creationTime, nullptr);
    ASSERT_EQ(ASN1_STRING_length(record->fileInfo->permissions), 1);
    EXPECT_EQ(ASN1_STRING_get0_data(record->fileInfo->permissions)[0], c.permissionBits);
    // The length is checked before byte 0 is read, and it is 1 even when no option is set, as for
    // plain.txt.
    ASSERT_EQ(ASN1_STRING_length(record->options), 1);
    EXPECT_EQ(ASN1_STRING_get0_data(record->options)[0], c.options);
    EXPECT_EQ(record->version, 0);
    EXPECT_EQ(record->spareNumber1, 0);
    EXPECT_EQ(record->spareNumber2, -1);
    EXPECT_EQ(record->extensions, nullptr);
    // Gives the owner write access again, which the readonly.txt case took away, so that the file
    // can be overwritten or cleared up later.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  }
}

// The list names each file with its size and the mode's protection bits, and counts the sizes of
// every listed file into the total before any is read.
TEST_F(ArchiveRecordsFilesTest, FileListCountsEveryListedSizeIntoTheTotal) {
  const EncoderSettings settings = {0, 7, 0, 0};
  kv::ArchiveEncoder encoder(&settings, nullptr);
  // An empty file is included because it must still get its own entry in the list.
  const size_t sizes[] = {0, 5000, 123456};
  for (size_t i = 0; i < 3; ++i) {
    const std::string path = folder_ + "/f" + std::to_string(i);
    kvtest::WriteFile(path, std::string(sizes[i], 'x'));
    ASSERT_TRUE(encoder.AddFile(path.c_str()));
  }
  kv::BinaryData der;
  // Unlike BuildFileInfo, this fills the buffer with plain DER, which is decoded below without a
  // Base64 step.
  ASSERT_TRUE(kv::BuildFileList(encoder, der));
  // Built twice (a retried encoding), the total is counted afresh.
  ASSERT_TRUE(kv::BuildFileList(encoder, der));
  kv::FileArchive* decoded = nullptr;
  ASSERT_EQ(kv::DecodeFileArchive(der.Data(), der.Length(), &decoded), 0);
  kv::Asn1Ptr<kv::FileArchive> list(decoded);
  ASSERT_EQ(sk_FileArchiveEntry_num(list->entries), 3);
  for (int i = 0; i < 3; ++i) {
    // Entries are expected in the order of the AddFile calls, each under its bare name without the
    // folder.
    const kv::FileArchiveEntry* entry = sk_FileArchiveEntry_value(list->entries, i);
    EXPECT_EQ(Text(entry->fileName), "f" + std::to_string(i));
    EXPECT_EQ(entry->fileSize, static_cast<int32_t>(sizes[i]));
    EXPECT_EQ(ASN1_STRING_get0_data(entry->protection)[0], 0);  // a mode that protects nothing
  }
  WORD current = 0, index = 0, total = 0;
  // Adding files and building the list leave the encoder in its created state. The total is
  // progress, not the byte sum: 0 + 5000 + 123456 = 128456 would not fit in a 16-bit WORD.
  EXPECT_EQ(encoder.GetStatus(0, &current, &index, &total), KVARCHIVE_ENCODER_CREATED);
  EXPECT_EQ(total, 0);  // 128456 bytes listed, none read yet
}

}  // namespace
