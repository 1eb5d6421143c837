/*
 * Checks the codecs of FileInfoData and of the types nested in it against a known record of 72
 * octets. The record is also assembled from named parts, so a test can swap a single part and
 * state exactly which octets or which status it expects. Decoding accepts indefinite lengths and
 * optional fields, and encoding writes definite lengths. The value rules hold in both directions:
 * nameKind is 0 to 2, options fit in one octet and an extension list that is present is not empty.
 */
#include <gtest/gtest.h>
#include <openssl/objects.h>

#include <string>

#include "asn1/asn1_status.h"
#include "asn1/asn1_value.h"
#include "asn1/bit_string.h"
#include "asn1/kv_file_info_data.h"
#include "asn1_test_bytes.h"

namespace kv {
namespace {

using test::Bytes;
using test::Cat;
using test::Indefinite;
using test::Text;
using test::Tlv;

// a.txt, last written 160315123045Z, created 160301080000Z, readable and writable, armoured.
const Bytes kRecord = {0x30, 0x46, 0x02, 0x01, 0x00, 0x30, 0x37, 0x30, 0x11, 0x0A, 0x01, 0x00, 0x04, 0x05, 0x61,
                       0x2E, 0x74, 0x78, 0x74, 0x04, 0x05, 0x61, 0x2E, 0x74, 0x78, 0x74, 0x30, 0x1E, 0x17, 0x0D,
                       0x31, 0x36, 0x30, 0x33, 0x31, 0x35, 0x31, 0x32, 0x33, 0x30, 0x34, 0x35, 0x5A, 0x81, 0x0D,
                       0x31, 0x36, 0x30, 0x33, 0x30, 0x31, 0x30, 0x38, 0x30, 0x30, 0x30, 0x30, 0x5A, 0x03, 0x02,
                       0x05, 0xC0, 0x02, 0x01, 0x00, 0x02, 0x01, 0xFF, 0x03, 0x02, 0x06, 0x80};

// The record's parts, for building other forms of it.
Bytes NameOf(uint8_t kind) {
  // The kind goes in as a raw octet, so out-of-range values can be built: 3, or 0xFF, which reads
  // as -1.
  return Tlv(0x30, Cat({{0x0A, 0x01, kind}, Tlv(0x04, Text("a.txt")), Tlv(0x04, Text("a.txt"))}));
}
// The last write time has the universal tag 0x17, while the two optional times carry context tags:
// 0x80 for last access and 0x81 for creation. The tags tell which of them is present.
const Bytes kWritten = Tlv(0x17, Text("160315123045Z"));
const Bytes kCreated = Tlv(0x81, Text("160301080000Z"));
// Five unused bits leave three, and 0xC0 sets the first two of them.
const Bytes kPermissions = {0x03, 0x02, 0x05, 0xC0};
const Bytes kNumbers = {0x02, 0x01, 0x00};
// The two spare numbers, 0 and -1, stand together because they are neighbours in the record.
const Bytes kSpares = {0x02, 0x01, 0x00, 0x02, 0x01, 0xFF};
const Bytes kOptions = {0x03, 0x02, 0x06, 0x80};
// These constants are built at start-up in the order they are written. This one uses those above
// it and would be made from empty parts if it were moved before them.
const Bytes kInfo = Tlv(0x30, Cat({NameOf(0), Tlv(0x30, Cat({kWritten, kCreated})), kPermissions}));
// A FileInfoExtra: INTEGER, OCTET STRING, OCTET STRING, BOOLEAN.
const Bytes kExtra = Tlv(0x30, Cat({{0x02, 0x01, 0x07}, {0x04, 0x01, 0x61}, {0x04, 0x00}, {0x01, 0x01, 0xFF}}));
// Extensions with a timestamp token of two octets.
const Bytes kExtensions =
    Tlv(0x30, Tlv(0x30, Cat({{0x06, 0x05, 0x2A, 0x03, 0x04, 0xCE, 0x0F}, Tlv(0x04, {0x30, 0x00})})));

// The tail replaces the options and whatever follows them, so a caller that only wants to add
// extensions must pass kOptions as well.
Bytes RecordOf(const Bytes& info, const Bytes& tail = kOptions) {
  return Tlv(0x30, Cat({kNumbers, info, kSpares, tail}));
}

// The returned length is compared with the output on each call, so the tests need to look only at
// the octets.
Bytes Encode(const FileInfoData* record) {
  BinaryData out;
  const int n = EncodeFileInfoData(record, out);
  EXPECT_EQ(n, static_cast<int>(out.Length()));
  return n > 0 ? test::Content(out) : Bytes{};
}

// The pointer starts with a non-null dummy, which shows that the decoder stores null when it
// refuses. The smart pointer then takes over the result, and a record from an earlier call is
// released.
int Decode(const Bytes& octets, Asn1Ptr<FileInfoData>& record) {
  FileInfoData* decoded = reinterpret_cast<FileInfoData*>(1);
  const int status = DecodeFileInfoData(octets.data(), static_cast<uint32_t>(octets.size()), &decoded);
  EXPECT_EQ(status == kAsn1Ok, decoded != nullptr);
  record.reset(decoded);
  return status;
}

// Gives each caller a fresh record that holds the same values as kRecord. Flags and bit counts are
// separate arguments, because the count decides how many bits are written, not the flags that are
// set.
Asn1Ptr<FileInfoData> WrittenRecord() {
  return Asn1Ptr<FileInfoData>(NewFileInfoData("a.txt", "160315123045Z", "160301080000Z",
                                               kPermissionRead | kPermissionWrite, kPermissionBits, kOptionArmoured,
                                               kOptionBits));
}

TEST(FileInfoDataTest, WrittenRecordEncodesToTheKnown72Octets) {
  Asn1Ptr<FileInfoData> record = WrittenRecord();
  ASSERT_TRUE(record);
  EXPECT_EQ(Encode(record.get()), kRecord);
  // 3 octets of version, 57 of file information, 6 of spare numbers and 4 of options make the
  // content of 70, and the header adds 2.
  EXPECT_EQ(RecordOf(kInfo), kRecord);  // the parts below build the same record
}

TEST(FileInfoDataTest, RecordDecodesToItsFields) {
  Asn1Ptr<FileInfoData> record;
  ASSERT_EQ(Decode(kRecord, record), kAsn1Ok);
  EXPECT_EQ(record->version, 0);
  EXPECT_EQ(record->spareNumber1, 0);
  // The single octet 0xFF is sign-extended.
  EXPECT_EQ(record->spareNumber2, -1);
  EXPECT_EQ(BitStringBitCount(record->options), 2u);
  EXPECT_EQ(BitStringFirstOctet(record->options), kOptionArmoured);
  EXPECT_EQ(record->extensions, nullptr);
  const FileInfo* info = record->fileInfo;
  EXPECT_EQ(info->fileName->nameKind, 0);
  EXPECT_EQ(test::StringOf(info->fileName->name), "a.txt");
  EXPECT_EQ(test::StringOf(info->fileName->nameCopy), "a.txt");
  EXPECT_EQ(test::StringOf(info->fileTimes->lastWriteTime), "160315123045Z");
  // The record has no element with tag 0x80, and an absent optional field decodes to null and not
  // to an empty string.
  EXPECT_EQ(info->fileTimes->lastAccessTime, nullptr);
  ASSERT_NE(info->fileTimes->creationTime, nullptr);
  EXPECT_EQ(test::StringOf(info->fileTimes->creationTime), "160301080000Z");
  EXPECT_EQ(BitStringBitCount(info->permissions), 3u);
  EXPECT_EQ(BitStringFirstOctet(info->permissions), 0xC0);
  EXPECT_EQ(info->extra, nullptr);
}

// Zero bits and two zero bits are different values: the first is written without a content octet,
// the second as 0x06 0x00. The bit count must therefore survive encoding, even when no flag is
// set.
TEST(FileInfoDataTest, BitStringsKeepTheWritersBitCount) {
  const struct {
    uint8_t options;
    uint32_t bits;
    Bytes encoded;
  } cases[] = {
      {0x00, 0, {0x03, 0x01, 0x00}},  // no settings record
      {0x00, 2, {0x03, 0x02, 0x06, 0x00}},
      {0x40, 2, {0x03, 0x02, 0x06, 0x40}},
      {0xC0, 2, {0x03, 0x02, 0x06, 0xC0}},
  };
  for (const auto& c : cases) {
    Asn1Ptr<FileInfoData> record(
        NewFileInfoData("a.txt", "160315123045Z", nullptr, 0x00, kPermissionBits, c.options, c.bits));
    ASSERT_TRUE(record);
    const Bytes octets = Encode(record.get());
    // The null creation time leaves no element behind, so the times hold only the last write time.
    // Permissions of 0x00 still take their three bits.
    const Bytes info = Tlv(0x30, Cat({NameOf(0), Tlv(0x30, kWritten), {0x03, 0x02, 0x05, 0x00}}));
    EXPECT_EQ(octets, RecordOf(info, c.encoded)) << int{c.options} << "/" << c.bits;
  }
}

TEST(FileInfoDataTest, OtherFormsDecodeToTheSameRecord) {
  // Here the name, the times and the information around them all lack a definite length, so
  // end-of-contents octets must be matched at several depths.
  const Bytes indefiniteInfo = Indefinite(
      0x30, Cat({Indefinite(0x30, Cat({{0x0A, 0x01, 0x00}, Tlv(0x04, Text("a.txt")), Tlv(0x04, Text("a.txt"))})),
                 Indefinite(0x30, Cat({kWritten, kCreated})), kPermissions}));
  const Bytes forms[] = {
      Indefinite(0x30, Cat({kNumbers, kInfo, kSpares, kOptions})),
      Indefinite(0x30, Cat({kNumbers, indefiniteInfo, kSpares, kOptions})),
      Cat({kRecord, {0x00, 0x00, 0x05}}),  // octets after the record are not examined
  };
  for (const Bytes& form : forms) {
    Asn1Ptr<FileInfoData> record;
    ASSERT_EQ(Decode(form, record), kAsn1Ok);
    EXPECT_EQ(Encode(record.get()), kRecord);
  }
}

// Uses each optional part at once: last access time, the extra block and the extensions, which the
// written record lacks.
TEST(FileInfoDataTest, OptionalPartsAreReadWhenPresent) {
  const Bytes info = Tlv(0x30, Cat({NameOf(2), Tlv(0x30, Cat({kWritten, Tlv(0x80, Text("160316000000Z")), kCreated})),
                                    kPermissions, kExtra}));
  Asn1Ptr<FileInfoData> record;
  ASSERT_EQ(Decode(RecordOf(info, Cat({kOptions, kExtensions})), record), kAsn1Ok);
  EXPECT_EQ(record->fileInfo->fileName->nameKind, 2);
  EXPECT_EQ(test::StringOf(record->fileInfo->fileTimes->lastAccessTime), "160316000000Z");
  ASSERT_NE(record->fileInfo->extra, nullptr);
  EXPECT_EQ(record->fileInfo->extra->number, 7);
  EXPECT_EQ(record->fileInfo->extra->flag, kAsn1True);
  const Extension* token = FindExtension(record->extensions, kTimestampTokenId);
  ASSERT_NE(token, nullptr);
  // The length is given because the second octet is zero and would end a C text early.
  EXPECT_EQ(test::StringOf(token->value), std::string("\x30\x00", 2));
}

// Values out of range have statuses of their own, while missing, surplus or truncated elements
// share kAsn1RunTimeRefused. The pointer is checked inside Decode, so a refused record must also
// leave null.
TEST(FileInfoDataTest, MalformedRecordsAreRefused) {
  const struct {
    const char* what;
    Bytes octets;
    int status;
  } cases[] = {
      {"nameKind 3", RecordOf(Tlv(0x30, Cat({NameOf(3), Tlv(0x30, kWritten), kPermissions}))), kAsn1BadNameKind},
      {"nameKind -1", RecordOf(Tlv(0x30, Cat({NameOf(0xFF), Tlv(0x30, kWritten), kPermissions}))), kAsn1BadNameKind},
      {"empty extensions", RecordOf(kInfo, Cat({kOptions, {0x30, 0x00}})), kAsn1EmptyExtensions},
      {"options of two octets", RecordOf(kInfo, {0x03, 0x03, 0x00, 0x80, 0x00}), kAsn1OptionsTooLong},
      {"element after extensions", RecordOf(kInfo, Cat({kOptions, kExtensions, {0x02, 0x01, 0x00}})),
       kAsn1RunTimeRefused},
      {"element after options", RecordOf(kInfo, Cat({kOptions, {0x04, 0x00}})), kAsn1RunTimeRefused},
      {"element after creationTime",
       RecordOf(Tlv(0x30, Cat({NameOf(0), Tlv(0x30, Cat({kWritten, kCreated, kCreated})), kPermissions}))),
       kAsn1RunTimeRefused},
      {"options missing", RecordOf(kInfo, {}), kAsn1RunTimeRefused},
      {"FileInfoExtra BOOLEAN of two octets",
       RecordOf(Tlv(0x30,
                    Cat({NameOf(0), Tlv(0x30, kWritten), kPermissions,
                         Tlv(0x30, Cat({{0x02, 0x01, 0x07}, {0x04, 0x00}, {0x04, 0x00}, {0x01, 0x02, 0x00, 0x00}}))}))),
       kAsn1RunTimeRefused},
      {"truncated", Bytes(kRecord.begin(), kRecord.end() - 1), kAsn1RunTimeRefused},
  };
  for (const auto& c : cases) {
    Asn1Ptr<FileInfoData> record;
    EXPECT_EQ(Decode(c.octets, record), c.status) << c.what;
  }
}

TEST(FileInfoDataTest, EncoderRefusesWhatDecodersRefuse) {
  BinaryData out;
  Asn1Ptr<FileInfoData> record = WrittenRecord();
  // Kinds 0, 1 and 2 are valid, so 3 is the first value above the range.
  record->fileInfo->fileName->nameKind = 3;
  EXPECT_EQ(EncodeFileInfoData(record.get(), out), kAsn1BadNameKind);
  EXPECT_EQ(EncodeFileName(record->fileInfo->fileName, out), kAsn1BadNameKind);

  // Each case starts from a fresh record, since the fault of the previous one could otherwise be
  // the reason for the refusal.
  record = WrittenRecord();
  // Null extensions mean that the field is absent, which is valid. A list without elements is not
  // the same and is refused.
  record->extensions = sk_Extension_new_null();
  EXPECT_EQ(EncodeFileInfoData(record.get(), out), kAsn1EmptyExtensions);

  record = WrittenRecord();
  const uint8_t twoOctets[] = {0x80, 0x80};
  // Nine bits need a second octet, the smallest count that breaks the limit of one.
  ASSERT_TRUE(SetBitString(record->options, twoOctets, 9));
  EXPECT_EQ(EncodeFileInfoData(record.get(), out), kAsn1OptionsTooLong);
  EXPECT_EQ(EncodeOptions(record->options, out), kAsn1OptionsTooLong);

  record = WrittenRecord();
  ASN1_OCTET_STRING_free(record->fileInfo->fileTimes->lastWriteTime);
  // Without the null the record's destructor would free the string again. It also makes the
  // required time count as missing.
  record->fileInfo->fileTimes->lastWriteTime = nullptr;
  EXPECT_EQ(EncodeFileInfoData(record.get(), out), kAsn1NullValue);
}

TEST(FileInfoDataTest, NameKindAndOptionsHaveTheirOwnCodecs) {
  BinaryData out;
  EXPECT_EQ(EncodeNameKind(2, out), 3);
  EXPECT_EQ(test::Content(out), (Bytes{0x0A, 0x01, 0x02}));
  EXPECT_EQ(EncodeNameKind(3, out), kAsn1BadNameKind);
  // -5 is not a valid kind, so the 1 expected below can only have come from the decoder.
  NameKind kind = -5;
  const Bytes one = {0x0A, 0x01, 0x01};
  const Bytes three = {0x0A, 0x01, 0x03};
  EXPECT_EQ(DecodeNameKind(one.data(), 3, &kind), kAsn1Ok);
  EXPECT_EQ(kind, 1);
  EXPECT_EQ(DecodeNameKind(three.data(), 3, &kind), kAsn1BadNameKind);

  ASN1_BIT_STRING* options = nullptr;
  ASSERT_EQ(DecodeOptions(kOptions.data(), 4, &options), kAsn1Ok);
  EXPECT_EQ(BitStringBitCount(options), 2u);
  EXPECT_EQ(EncodeOptions(options, out), 4);
  EXPECT_EQ(test::Content(out), kOptions);
  // The string is freed here because the next decode reuses the pointer. The old address stays in
  // it until then, so the last check shows that a refusal stores null.
  ASN1_BIT_STRING_free(options);
  const Bytes tooLong = {0x03, 0x03, 0x00, 0x80, 0x00};
  EXPECT_EQ(DecodeOptions(tooLong.data(), 5, &options), kAsn1OptionsTooLong);
  EXPECT_EQ(options, nullptr);
}

TEST(FileInfoDataTest, InnerTypesHaveTheirOwnCodecs) {
  Asn1Ptr<FileInfoData> record = WrittenRecord();
  BinaryData out;
  // The part must encode to the same octets alone as inside the whole record, with its own header.
  ASSERT_EQ(EncodeFileInfo(record->fileInfo, out), static_cast<int>(kInfo.size()));
  EXPECT_EQ(test::Content(out), kInfo);
  FileInfo* info = nullptr;
  ASSERT_EQ(DecodeFileInfo(kInfo.data(), static_cast<uint32_t>(kInfo.size()), &info), kAsn1Ok);
  // Takes ownership at once, so that a later ASSERT that leaves the test does not leak the object.
  // The other decoded parts are held the same way.
  Asn1Ptr<FileInfo> infoOwner(info);
  EXPECT_EQ(test::StringOf(info->fileName->name), "a.txt");

  FileTimes* times = nullptr;
  const Bytes timesOctets = Tlv(0x30, Cat({kWritten, kCreated}));
  ASSERT_EQ(DecodeFileTimes(timesOctets.data(), static_cast<uint32_t>(timesOctets.size()), &times), kAsn1Ok);
  Asn1Ptr<FileTimes> timesOwner(times);
  ASSERT_EQ(EncodeFileTimes(times, out), static_cast<int>(timesOctets.size()));
  EXPECT_EQ(test::Content(out), timesOctets);

  FileInfoExtra* extra = nullptr;
  ASSERT_EQ(DecodeFileInfoExtra(kExtra.data(), static_cast<uint32_t>(kExtra.size()), &extra), kAsn1Ok);
  Asn1Ptr<FileInfoExtra> extraOwner(extra);
  ASSERT_EQ(EncodeFileInfoExtra(extra, out), static_cast<int>(kExtra.size()));
  EXPECT_EQ(test::Content(out), kExtra);
  extra->flag = kAsn1False;  // a required BOOLEAN is written when FALSE too
  ASSERT_GT(EncodeFileInfoExtra(extra, out), 0);
  // The flag is the last field, so its three octets end the encoding.
  EXPECT_EQ(Bytes(out.Data() + out.Length() - 3, out.Data() + out.Length()), (Bytes{0x01, 0x01, 0x00}));

  FileName* name = nullptr;
  const Bytes nameOctets = NameOf(1);
  ASSERT_EQ(DecodeFileName(nameOctets.data(), static_cast<uint32_t>(nameOctets.size()), &name), kAsn1Ok);
  Asn1Ptr<FileName> nameOwner(name);
  EXPECT_EQ(name->nameKind, 1);
  const Bytes badName = NameOf(3);
  // The call may overwrite the plain pointer, but nameOwner still holds the name decoded before,
  // so nothing is lost.
  EXPECT_EQ(DecodeFileName(badName.data(), static_cast<uint32_t>(badName.size()), &name), kAsn1BadNameKind);
}

}  // namespace
}  // namespace kv
