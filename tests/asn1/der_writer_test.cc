/*
 * Checks the octets DerWriter produces, against literals for integers and small records and
 * against OpenSSL's headers for lengths. A test opens sequences, writes elements into them, closes
 * them from the inside out and then takes the finished bytes. CloseSequence returns the full size
 * of the element it closed, header included, or -1 when none is open.
 */
#include "asn1/der_writer.h"

#include <gtest/gtest.h>
#include <openssl/asn1.h>

#include <climits>

#include "../crypto/keys_test_support.h"

namespace kv {
namespace {

using test::Bytes;
using test::BytesOf;

Bytes Written(DerWriter& writer) {
  BinaryData out;
  EXPECT_EQ(writer.TakeBytes(out), 0);
  return BytesOf(out);
}

// A leading 0x00 or 0xFF stays only where the sign would change without it: 127 fits in 0x7F, but
// 128 needs 0x00 0x80.
TEST(DerWriter, IntegersTakeTheirShortestTwosComplementForm) {
  const struct {
    int32_t value;
    Bytes der;
  } rows[] = {
      {0, {0x02, 0x01, 0x00}},
      {58, {0x02, 0x01, 0x3A}},
      {127, {0x02, 0x01, 0x7F}},
      {128, {0x02, 0x02, 0x00, 0x80}},
      {160, {0x02, 0x02, 0x00, 0xA0}},
      {256, {0x02, 0x02, 0x01, 0x00}},
      {0x12345678, {0x02, 0x04, 0x12, 0x34, 0x56, 0x78}},
      {INT32_MAX, {0x02, 0x04, 0x7F, 0xFF, 0xFF, 0xFF}},
      {-1, {0x02, 0x01, 0xFF}},
      {-128, {0x02, 0x01, 0x80}},
      {-129, {0x02, 0x02, 0xFF, 0x7F}},
      {-32768, {0x02, 0x02, 0x80, 0x00}},
      {INT32_MIN, {0x02, 0x04, 0x80, 0x00, 0x00, 0x00}},
  };
  for (const auto& row : rows) {
    DerWriter writer;
    ASSERT_EQ(writer.WriteInteger(row.value), 0);
    EXPECT_EQ(Written(writer), row.der) << row.value;
  }
}

// OpenSSL's own DER header of an element, the reference for the length forms.
Bytes OpenSslHeader(int constructed, int tag, uint32_t length) {
  // Eight octets are enough: one for the tag and at most five for a 32-bit length.
  Bytes header(8);
  unsigned char* at = header.data();
  // ASN1_put_object moves the pointer past what it wrote, which gives the header's size below.
  ASN1_put_object(&at, constructed, static_cast<int>(length), tag, V_ASN1_UNIVERSAL);
  header.resize(static_cast<size_t>(at - header.data()));
  return header;
}

// The two headers cross a boundary at different payloads. With 126 the string still has a
// one-octet length, but its 128 octets push the SEQUENCE to the long form; 253 and 65532 do the
// same for the next two forms.
TEST(DerWriter, LengthsTakeTheShortestFormAtEveryBoundary) {
  // Payloads around each boundary of the length forms, of the string and of the SEQUENCE around
  // it; the largest grow the buffer many times while the SEQUENCE is open.
  for (uint32_t payload : {0u,   1u,   123u, 124u,  125u,  126u,   127u,   128u,   250u,   251u,   252u,   253u,
                           254u, 255u, 256u, 1020u, 1024u, 65530u, 65531u, 65532u, 65533u, 65535u, 65536u, 70000u}) {
    const Bytes bytes = test::Sequence(7, payload);
    DerWriter writer;
    ASSERT_EQ(writer.OpenSequence(), 0);
    ASSERT_EQ(writer.WriteOctetString(bytes.data(), payload), 0);
    Bytes element = OpenSslHeader(0, V_ASN1_OCTET_STRING, payload);
    element.insert(element.end(), bytes.begin(), bytes.end());
    Bytes expected = OpenSslHeader(1, V_ASN1_SEQUENCE, static_cast<uint32_t>(element.size()));
    expected.insert(expected.end(), element.begin(), element.end());
    EXPECT_EQ(writer.CloseSequence(), static_cast<int>(expected.size())) << payload;
    EXPECT_EQ(Written(writer), expected) << payload;
  }
}

TEST(DerWriter, NestedSequencesCloseInnermostFirst) {
  DerWriter writer;
  const uint8_t iv[2] = {0xAB, 0xCD};
  ASSERT_EQ(writer.OpenSequence(), 0);
  ASSERT_EQ(writer.OpenSequence(), 0);
  ASSERT_EQ(writer.WriteInteger(1), 0);
  // Two octets of header and three of INTEGER.
  EXPECT_EQ(writer.CloseSequence(), 5);
  ASSERT_EQ(writer.WriteOctetString(iv, 2), 0);
  // 2 for the header, 5 for the inner sequence and 4 for the octet string.
  EXPECT_EQ(writer.CloseSequence(), 11);
  EXPECT_EQ(writer.CloseSequence(), -1);  // nothing open any more
  EXPECT_EQ(Written(writer), (Bytes{0x30, 0x09, 0x30, 0x03, 0x02, 0x01, 0x01, 0x04, 0x02, 0xAB, 0xCD}));
}

TEST(DerWriter, TheRc2ParametersOfRfc2268) {
  const Bytes iv = test::Sequence(1, 8);
  DerWriter writer;
  ASSERT_EQ(writer.OpenSequence(), 0);
  ASSERT_EQ(writer.WriteInteger(58), 0);
  ASSERT_EQ(writer.WriteOctetString(iv.data(), 8), 0);
  // 15 is the whole element: 2 for the header and 13 for its content, which is the 0x0D in the
  // second octet.
  EXPECT_EQ(writer.CloseSequence(), 15);
  EXPECT_EQ(Written(writer), (Bytes{0x30, 0x0D, 0x02, 0x01, 0x3A, 0x04, 0x08, 1, 2, 3, 4, 5, 6, 7, 8}));
}

}  // namespace
}  // namespace kv
