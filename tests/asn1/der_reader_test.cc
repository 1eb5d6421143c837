/*
 * Reads small DER records through DerReader and compares the results with hand-written octets. A
 * reader is built over a buffer with its length and moves forward with each successful read, so
 * elements must be asked for in the order they stand in. Reads return 0 on success and -1 on
 * refusal.
 */
#include "asn1/der_reader.h"

#include <gtest/gtest.h>

#include "../crypto/keys_test_support.h"

namespace kv {
namespace {

using test::Bytes;
using test::BytesOf;

// The top bit of the first content byte decides the sign: 0xA0 alone is 160 - 256 = -96, while
// 0x00 0xA0 is 160.
TEST(DerReader, IntegersAreSignExtendedBelowFourBytes) {
  const struct {
    Bytes der;
    int32_t value;
  } rows[] = {
      {{0x02, 0x01, 0x3A}, 58},
      {{0x02, 0x02, 0x00, 0xA0}, 160},
      {{0x02, 0x01, 0xA0}, -96},
      {{0x02, 0x02, 0xFF, 0x7F}, -129},
      {{0x02, 0x04, 0x80, 0x00, 0x00, 0x00}, INT32_MIN},
      {{0x02, 0x04, 0xFF, 0xFF, 0xFF, 0xFE}, -2},
      {{0x0A, 0x01, 0x05}, 5},  // any tag is read as an integer
  };
  for (const auto& row : rows) {
    DerReader reader(row.der.data(), static_cast<uint32_t>(row.der.size()));
    int32_t value = 0;
    ASSERT_EQ(reader.ReadInteger(value), 0) << test::Hex(row.der);
    EXPECT_EQ(value, row.value) << test::Hex(row.der);
  }
}

// Five length bytes are refused even though they spell the length 1 and one content byte follows,
// so the limit is on the form and not on the value.
TEST(DerReader, RefusesFormsOutsideTheCodec) {
  const struct {
    const char* what;
    Bytes der;
  } rows[] = {
      {"integer of five bytes", {0x02, 0x05, 0x01, 0x02, 0x03, 0x04, 0x05}},
      {"high tag number", {0x1F, 0x01, 0x00}},
      {"indefinite length", {0x02, 0x80, 0x01, 0x00, 0x00}},
      {"five length bytes", {0x02, 0x85, 0x00, 0x00, 0x00, 0x00, 0x01, 0x01}},
      {"long length past the end", {0x02, 0x81, 0x02, 0x01}},
      {"length bytes missing", {0x02, 0x82, 0x01}},
      {"short content", {0x02, 0x02, 0x01}},
      {"tag alone", {0x02}},
  };
  for (const auto& row : rows) {
    DerReader reader(row.der.data(), static_cast<uint32_t>(row.der.size()));
    int32_t value = 0;
    EXPECT_EQ(reader.ReadInteger(value), -1) << row.what;
  }
  // A null buffer of length 0 is a valid empty input and must simply fail to read.
  DerReader empty(nullptr, 0);
  uint32_t length = 0;
  EXPECT_EQ(empty.ReadTagAndLength(length), -1);
}

TEST(DerReader, LongLengthsAreBigEndian) {
  // 0x82 announces two length bytes, and 0x01 0x00 is 1 * 256 + 0 = 256.
  Bytes der = {0x04, 0x82, 0x01, 0x00};
  const Bytes content = test::Sequence(0, 256);
  der.insert(der.end(), content.begin(), content.end());
  DerReader reader(der.data(), static_cast<uint32_t>(der.size()));
  BinaryData out;
  ASSERT_EQ(reader.ReadOctetString(out), 0);
  EXPECT_EQ(BytesOf(out), content);
}

TEST(DerReader, ReadsTheRc2ParametersInOrder) {
  const Bytes der = {0x30, 0x0D, 0x02, 0x01, 0x3A, 0x04, 0x08, 1, 2, 3, 4, 5, 6, 7, 8};
  DerReader reader(der.data(), static_cast<uint32_t>(der.size()));
  uint32_t length = 0;
  int32_t version = 0;
  BinaryData iv;
  ASSERT_EQ(reader.ReadSequenceHeader(length), 0);
  // Three bytes of INTEGER and ten of OCTET STRING; the header's own two are not counted.
  EXPECT_EQ(length, 13u);
  // An OCTET STRING is not read where the INTEGER stands, and nothing is consumed.
  EXPECT_EQ(reader.ReadOctetString(iv), -1);
  ASSERT_EQ(reader.ReadInteger(version), 0);
  EXPECT_EQ(version, 58);
  ASSERT_EQ(reader.ReadOctetString(iv), 0);
  EXPECT_EQ(BytesOf(iv), test::Sequence(1, 8));
  EXPECT_EQ(reader.ReadInteger(version), -1);  // at the end
}

// 0x31 is the tag of a SET, and the rest is well formed, so only the tag can cause the refusal.
TEST(DerReader, ASequenceHeaderNeedsTheSequenceTag) {
  const Bytes der = {0x31, 0x03, 0x02, 0x01, 0x00};
  DerReader reader(der.data(), static_cast<uint32_t>(der.size()));
  uint32_t length = 0;
  EXPECT_EQ(reader.ReadSequenceHeader(length), -1);
}

TEST(DerReader, AnOctetStringShorterThanItsLengthFails) {
  const Bytes der = {0x04, 0x05, 1, 2, 3};
  // The header promises five content bytes but three are left.
  DerReader reader(der.data(), static_cast<uint32_t>(der.size()));
  BinaryData out("kept");
  EXPECT_EQ(reader.ReadOctetString(out), -1);
}

}  // namespace
}  // namespace kv
