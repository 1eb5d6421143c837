/*
 * Checks the codecs of FileArchive, its entry list and its single entries against one known record
 * and variations of it. Encode and Decode wrap the list codecs and check on each call that length,
 * status and output pointer agree. The decoder takes definite and indefinite lengths at each
 * level, while the encoder writes only the definite form, so several inputs lead back to the same
 * octets. The field pieces declared halfway down serve the tests that build altered lists.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "asn1/asn1_status.h"
#include "asn1/asn1_value.h"
#include "asn1/bit_string.h"
#include "asn1/kv_file_archive.h"
#include "asn1_test_bytes.h"

namespace kv {
namespace {

using test::Bytes;
using test::Cat;
using test::Indefinite;
using test::Text;
using test::Tlv;

// Both constants hold the same 25 octets. The outer header and version take 5, so the entry list
// starts at offset 5 and its only entry at offset 7; other tests cut the record there. The entry's
// content is 7 octets of name, 2 of empty second name, 3 of size and 4 of protection.
constexpr char kOneEntryBase64[] = "MBcCAQAwEjAQGQVhLnR4dBkAAgEFAwIGgA==";
const Bytes kOneEntry = {0x30, 0x17, 0x02, 0x01, 0x00, 0x30, 0x12, 0x30, 0x10, 0x19, 0x05, 0x61, 0x2E,
                         0x74, 0x78, 0x74, 0x19, 0x00, 0x02, 0x01, 0x05, 0x03, 0x02, 0x06, 0x80};

// The return value must equal the length of the output, also on failure paths that reach this
// helper. A result that is not positive becomes an empty vector.
Bytes Encode(const FileArchive* list) {
  BinaryData out;
  const int n = EncodeFileArchive(list, out);
  EXPECT_EQ(n, static_cast<int>(out.Length()));
  return n > 0 ? test::Content(out) : Bytes{};
}

// The list pointer starts with a non-null value that is not an address, so a decoder that fails
// without storing null is caught by the check below. It is never dereferenced in the success case,
// because the decoder has replaced it.
Asn1Ptr<FileArchive> Decode(const Bytes& octets, int* status = nullptr) {
  FileArchive* list = reinterpret_cast<FileArchive*>(1);
  const int result = DecodeFileArchive(octets.data(), static_cast<uint32_t>(octets.size()), &list);
  if (status != nullptr) *status = result;
  EXPECT_EQ(result == kAsn1Ok, list != nullptr);
  return Asn1Ptr<FileArchive>(list);
}

Asn1Ptr<FileArchive> OneEntryList(uint64_t size, uint8_t protection) {
  Asn1Ptr<FileArchive> list(FileArchive_new());
  // The null check comes first, since the entry is added through the same pointer. EXPECT is used
  // because ASSERT cannot return from a function with a result.
  EXPECT_TRUE(list && AddFileArchiveEntry(list.get(), "a.txt", size, protection));
  return list;
}

TEST(FileArchiveTest, OneEntryListEncodesToTheKnownOctetsAndBase64) {
  Asn1Ptr<FileArchive> list = OneEntryList(5, kProtectionEncrypted);
  const Bytes octets = Encode(list.get());
  EXPECT_EQ(octets, kOneEntry);
  EXPECT_EQ(test::Base64(octets), kOneEntryBase64);
}

TEST(FileArchiveTest, OneEntryListDecodesFromBase64) {
  Asn1Ptr<FileArchive> list = Decode(test::FromBase64(kOneEntryBase64));
  ASSERT_TRUE(list);
  EXPECT_EQ(list->version, 0);
  ASSERT_EQ(sk_FileArchiveEntry_num(list->entries), 1);
  const FileArchiveEntry* entry = sk_FileArchiveEntry_value(list->entries, 0);
  // Readers take the name as a C text.
  EXPECT_STREQ(reinterpret_cast<const char*>(ASN1_STRING_get0_data(entry->fileName)), "a.txt");
  // The second name is present but empty; it is encoded as 0x19 0x00 and not left out.
  EXPECT_EQ(test::StringOf(entry->secondName), "");
  EXPECT_EQ(entry->fileSize, 5);
  // The octet 0x06 in the encoding counts the unused bits of the single content octet: 8 - 6 = 2.
  EXPECT_EQ(BitStringBitCount(entry->protection), 2u);
  EXPECT_EQ(BitStringFirstOctet(entry->protection), 0x80);
}

TEST(FileArchiveTest, EmptyListEncodesAndDecodes) {
  Asn1Ptr<FileArchive> list(FileArchive_new());
  ASSERT_TRUE(list);
  const Bytes empty = {0x30, 0x05, 0x02, 0x01, 0x00, 0x30, 0x00};
  EXPECT_EQ(Encode(list.get()), empty);
  Asn1Ptr<FileArchive> decoded = Decode(empty);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(sk_FileArchiveEntry_num(decoded->entries), 0);
}

// 5000000000 is 0x12A05F200. Dropping all above the low 32 bits leaves 0x2A05F200, which is
// 705032704, so the listed size does not tell the real size of files of 4 GiB or more.
TEST(FileArchiveTest, FileOfFiveBillionBytesIsListedByItsLow32Bits) {
  Asn1Ptr<FileArchive> list = OneEntryList(5000000000ull, kProtectionSigned);
  const Bytes octets = Encode(list.get());
  const Bytes size = {0x02, 0x04, 0x2A, 0x05, 0xF2, 0x00};
  // Only the size element is searched for, since the octets around it do not matter here.
  EXPECT_NE(std::search(octets.begin(), octets.end(), size.begin(), size.end()), octets.end());
  Asn1Ptr<FileArchive> decoded = Decode(octets);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(sk_FileArchiveEntry_value(decoded->entries, 0)->fileSize, 705032704);
}

// The width is fixed at two bits: 0x80 is written with 6 unused bits although its second bit is
// zero, and 0x00 still takes a content octet.
TEST(FileArchiveTest, ProtectionIsWrittenAsTwoBitsTrailingZerosIncluded) {
  const struct {
    uint8_t protection;
    Bytes bits;
  } cases[] = {
      {0x80, {0x03, 0x02, 0x06, 0x80}},
      {0x40, {0x03, 0x02, 0x06, 0x40}},
      {0xC0, {0x03, 0x02, 0x06, 0xC0}},
      {0x00, {0x03, 0x02, 0x06, 0x00}},
  };
  for (const auto& c : cases) {
    Asn1Ptr<FileArchive> list = OneEntryList(5, c.protection);
    const Bytes octets = Encode(list.get());
    ASSERT_GE(octets.size(), 4u);
    // Protection is the last field of the last entry, so its four octets end the whole record.
    EXPECT_EQ(Bytes(octets.end() - 4, octets.end()), c.bits) << int{c.protection};
  }
}

// The one-entry list's parts, for building other forms of it.
const Bytes kVersion = {0x02, 0x01, 0x00};
// The name takes the first 7 octets and the protection the last 4. The malformed cases cut at
// these offsets, so a change of the fields must be carried over to them.
const Bytes kFields = Cat({Tlv(0x19, Text("a.txt")), {0x19, 0x00}, {0x02, 0x01, 0x05}, {0x03, 0x02, 0x06, 0x80}});

TEST(FileArchiveTest, IndefiniteLengthsDecodeToTheSameList) {
  const Bytes forms[] = {
      Indefinite(0x30, Cat({kVersion, Tlv(0x30, Tlv(0x30, kFields))})),
      Tlv(0x30, Cat({kVersion, Indefinite(0x30, Tlv(0x30, kFields))})),
      Tlv(0x30, Cat({kVersion, Tlv(0x30, Indefinite(0x30, kFields))})),
      Indefinite(0x30, Cat({kVersion, Indefinite(0x30, Indefinite(0x30, kFields))})),
      Cat({kOneEntry, {0xDE, 0xAD}}),  // octets after the record are not examined
  };
  for (const Bytes& form : forms) {
    Asn1Ptr<FileArchive> list = Decode(form);
    ASSERT_TRUE(list);
    // Encoding again gives definite lengths throughout, which shows that no trace of the input's
    // form is kept in the list.
    EXPECT_EQ(Encode(list.get()), kOneEntry);
  }
}

TEST(FileArchiveTest, MalformedListsAreRefused) {
  Bytes unended = Indefinite(0x30, Cat({kVersion, Tlv(0x30, Tlv(0x30, kFields))}));
  // Only the outermost end-of-contents octets are removed; the content before them stays complete.
  unended.resize(unended.size() - 2);
  const struct {
    const char* what;
    Bytes octets;
  } cases[] = {
      {"fifth entry element with an entry field's tag",
       Tlv(0x30, Cat({kVersion, Tlv(0x30, Tlv(0x30, Cat({kFields, {0x02, 0x01, 0x00}})))}))},
      {"fifth entry element with another tag",
       Tlv(0x30, Cat({kVersion, Tlv(0x30, Tlv(0x30, Cat({kFields, {0x04, 0x01, 0x00}})))}))},
      {"third list element", Tlv(0x30, Cat({kVersion, Tlv(0x30, Tlv(0x30, kFields)), {0x02, 0x01, 0x00}}))},
      {"entry without protection",
       Tlv(0x30, Cat({kVersion, Tlv(0x30, Tlv(0x30, Bytes(kFields.begin(), kFields.end() - 4)))}))},
      {"fileName as OCTET STRING",
       Tlv(0x30, Cat({kVersion, Tlv(0x30, Tlv(0x30, Cat({Tlv(0x04, Text("a.txt")),
                                                         Bytes(kFields.begin() + 7, kFields.end())})))}))},
      {"indefinite list without its end-of-contents", unended},
      {"truncated", Bytes(kOneEntry.begin(), kOneEntry.end() - 1)},
      {"entry list missing", {0x30, 0x03, 0x02, 0x01, 0x00}},
      {"no octets", {}},
  };
  for (const auto& c : cases) {
    int status = kAsn1Ok;
    EXPECT_FALSE(Decode(c.octets, &status)) << c.what;
    // Only the sign is checked, as the cases do not pin down a particular status.
    EXPECT_LT(status, 0) << c.what;
  }
}

TEST(FileArchiveTest, EncoderRefusesMissingValues) {
  BinaryData out;
  EXPECT_EQ(EncodeFileArchive(nullptr, out), kAsn1NullValue);
  Asn1Ptr<FileArchive> list = OneEntryList(5, kProtectionEncrypted);
  FileArchiveEntry* entry = sk_FileArchiveEntry_value(list->entries, 0);
  ASN1_OCTET_STRING_free(entry->secondName);
  // The null stands for the missing value and also keeps the list's destructor from freeing the
  // string a second time.
  entry->secondName = nullptr;
  // The missing value lies two levels down, and its status must come through the list encoder
  // unchanged.
  EXPECT_EQ(EncodeFileArchive(list.get(), out), kAsn1NullValue);
  EXPECT_EQ(EncodeFileArchiveEntry(entry, out), kAsn1NullValue);
}

TEST(FileArchiveTest, EntryAndEntryListHaveTheirOwnCodecs) {
  Asn1Ptr<FileArchive> list = OneEntryList(5, kProtectionEncrypted);
  // Offsets 7 and 5 skip the headers in front of the entry and of the entry list.
  const Bytes entryOctets(kOneEntry.begin() + 7, kOneEntry.end());
  const Bytes entriesOctets(kOneEntry.begin() + 5, kOneEntry.end());
  BinaryData out;
  // 18 is a header of 2 and 16 octets of fields; the list around it adds 2 more, hence 20 below.
  EXPECT_EQ(EncodeFileArchiveEntry(sk_FileArchiveEntry_value(list->entries, 0), out), 18);
  EXPECT_EQ(test::Content(out), entryOctets);
  EXPECT_EQ(EncodeFileArchiveEntries(list->entries, out), 20);
  EXPECT_EQ(test::Content(out), entriesOctets);

  FileArchiveEntry* entry = nullptr;
  ASSERT_EQ(DecodeFileArchiveEntry(entryOctets.data(), static_cast<uint32_t>(entryOctets.size()), &entry), kAsn1Ok);
  Asn1Ptr<FileArchiveEntry> entryOwner(entry);
  EXPECT_EQ(test::StringOf(entry->fileName), "a.txt");
  FileArchiveEntries* entries = nullptr;
  ASSERT_EQ(DecodeFileArchiveEntries(entriesOctets.data(), static_cast<uint32_t>(entriesOctets.size()), &entries),
            kAsn1Ok);
  Asn1Ptr<FileArchiveEntries> entriesOwner(entries);
  EXPECT_EQ(sk_FileArchiveEntry_num(entries), 1);
}

}  // namespace
}  // namespace kv
