/*
 * Checks the DER form of RC2 parameters, a SEQUENCE of an INTEGER version that encodes the
 * effective key length and an OCTET STRING with an 8-byte IV. The expected bytes are written by
 * hand or built by a small helper, so the encoder and the parser are held to fixed encodings and
 * not just to each other. Key lengths go through Rc2VersionFor to a version, then through the
 * encoder and back through the parser.
 */
#include "asn1/rc2_parameters.h"

#include <gtest/gtest.h>

#include <set>

#include "../crypto/keys_test_support.h"

namespace kv {
namespace {

using test::Bytes;
using test::BytesOf;

int Parse(const Bytes& der, BinaryData& iv, uint32_t& bits) {
  return ParseRc2Parameters(der.data(), static_cast<uint32_t>(der.size()), iv, bits);
}

// RC2 parameters of a version and an IV, written by hand.
Bytes Parameters(const Bytes& version, size_t ivLength) {
  Bytes der;
  der.reserve(8 + version.size() + ivLength);
  for (uint8_t b : {uint8_t{0x30}, uint8_t{0}, uint8_t{0x02}, static_cast<uint8_t>(version.size())}) der.push_back(b);
  for (uint8_t b : version) der.push_back(b);
  der.push_back(0x04);
  der.push_back(static_cast<uint8_t>(ivLength));
  for (size_t i = 0; i < ivLength; ++i) der.push_back(static_cast<uint8_t>(1 + i));
  // The SEQUENCE length was pushed as 0 and is set once the size is known: version {0x3A} with 8
  // IV bytes makes 15 bytes, so 0x0D. A single length byte works up to 127, the limit of the DER
  // short form.
  der[1] = static_cast<uint8_t>(der.size() - 2);
  return der;
}

TEST(Rc2Parameters, TheTableIsAPermutationWithTheRfcsKnownEntries) {
  const std::set<uint8_t> values(std::begin(kRc2VersionTable), std::end(kRc2VersionTable));
  EXPECT_EQ(values.size(), 256u);
  const struct {
    uint32_t bits;
    int32_t version;
  } rows[] = {{40, 160}, {56, 52}, {64, 120}, {128, 58}, {256, 256}, {1024, 1024}};
  // From 256 bits on the version is the bit count itself; below that it comes from the table.
  for (const auto& row : rows) EXPECT_EQ(Rc2VersionFor(row.bits, 128), row.version) << row.bits;
  // An effective length that reads 0 stands for the key length.
  EXPECT_EQ(Rc2VersionFor(0, 128), 58);
  EXPECT_EQ(Rc2VersionFor(0, 40), 160);
}

TEST(Rc2Parameters, EncodesTheValuesOfRfc2268) {
  const Bytes iv = test::Sequence(1, 8);
  BinaryData der;
  ASSERT_EQ(EncodeRc2Parameters(58, iv.data(), 8, der), 0);
  EXPECT_EQ(BytesOf(der), (Bytes{0x30, 0x0D, 0x02, 0x01, 0x3A, 0x04, 0x08, 1, 2, 3, 4, 5, 6, 7, 8}));
  // DER integers are signed, so 160 (0xA0, top bit set) needs a zero byte in front, and the
  // SEQUENCE grows from 0x0D to 0x0E.
  ASSERT_EQ(EncodeRc2Parameters(160, iv.data(), 8, der), 0);
  EXPECT_EQ(BytesOf(der), (Bytes{0x30, 0x0E, 0x02, 0x02, 0x00, 0xA0, 0x04, 0x08, 1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(Rc2Parameters, EveryAcceptedLengthRoundTrips) {
  const Bytes iv = test::Sequence(0xF0, 8);
  for (uint32_t bits = 40; bits <= 128; bits += 8) {
    BinaryData der;
    ASSERT_EQ(EncodeRc2Parameters(Rc2VersionFor(bits, 128), iv.data(), 8, der), 0);
    BinaryData readIv;
    uint32_t readBits = 0;
    ASSERT_EQ(ParseRc2Parameters(der.Data(), der.Length(), readIv, readBits), 0) << bits;
    EXPECT_EQ(readBits, bits);
    EXPECT_EQ(BytesOf(readIv), iv);
  }
}

TEST(Rc2Parameters, RefusesWhatNoAcceptedLengthWrites) {
  const struct {
    const char* what;
    Bytes der;
  } rows[] = {
      {"bare OCTET STRING", {0x04, 0x08, 1, 2, 3, 4, 5, 6, 7, 8}},
      {"version 256", Parameters({0x01, 0x00}, 8)},
      {"version 300", Parameters({0x01, 0x2C}, 8)},
      {"IV of 7 bytes", Parameters({0x3A}, 7)},
      {"IV of 9 bytes", Parameters({0x3A}, 9)},
      {"index 32", Parameters({kRc2VersionTable[32]}, 8)},
      {"index 136", Parameters({0x00, kRc2VersionTable[136]}, 8)},
      {"index 44", Parameters({kRc2VersionTable[44]}, 8)},
      // 0xA0 as one byte reads as -96; only its low byte would name 40 bits.
      {"negative version", Parameters({0xA0}, 8)},
      {"not a SEQUENCE", {0x31, 0x0D, 0x02, 0x01, 0x3A, 0x04, 0x08, 1, 2, 3, 4, 5, 6, 7, 8}},
      {"cut short", {0x30, 0x0D, 0x02, 0x01, 0x3A, 0x04, 0x08, 1, 2, 3}},
      {"empty", {}},
  };
  // Index 32 lies below the accepted 40 to 128 bits, 136 lies above, and 44 is no multiple of 8. A
  // refusal must leave the caller's bit count as it was.
  for (const auto& row : rows) {
    BinaryData iv("untouched");
    uint32_t bits = 77;
    EXPECT_EQ(Parse(row.der, iv, bits), -1) << row.what;
    EXPECT_EQ(bits, 77u) << row.what;
  }
}

TEST(Rc2Parameters, ReadsTheVersionOfFortyBits) {
  BinaryData iv;
  uint32_t bits = 0;
  ASSERT_EQ(Parse(Parameters({0x00, 0xA0}, 8), iv, bits), 0);
  EXPECT_EQ(bits, 40u);
  EXPECT_EQ(BytesOf(iv), test::Sequence(1, 8));
}

}  // namespace
}  // namespace kv
