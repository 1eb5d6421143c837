/*
 * Checks the conversion between decimal text and big-endian two's complement octets against
 * hand-written values. DecimalToOctets must give the shortest form, while OctetsToDecimal also
 * takes longer forms and even no octets at all. Both write into a BinaryData that the caller owns.
 */
#include "asn1/big_integer.h"

#include <gtest/gtest.h>

#include <string>

#include "asn1_test_bytes.h"

namespace kv {
namespace {

using test::Bytes;

// A failed conversion becomes a text that no number equals, so the caller's comparison reports it.
// The zero octet after the text is not counted in Length().
std::string Decimal(const Bytes& octets) {
  BinaryData text;
  if (!OctetsToDecimal(octets.data(), static_cast<uint32_t>(octets.size()), text)) return "<failed>";
  EXPECT_EQ(text.Data()[text.Length()], 0) << "terminator";
  return std::string(reinterpret_cast<const char*>(text.Data()), text.Length());
}

TEST(BigIntegerTest, DecimalAndShortestTwosComplementOctetsConvertBothWays) {
  // The top bit carries the sign: 128 needs a leading 0x00 because 0x80 alone is -128, and -129
  // needs two octets, 0xFF 0x7F.
  const struct {
    const char* decimal;
    Bytes octets;
  } cases[] = {
      {"0", {0x00}},
      {"1", {0x01}},
      {"127", {0x7F}},
      {"128", {0x00, 0x80}},
      {"36626", {0x00, 0x8F, 0x12}},
      {"18446744073709551615", {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"18446744073709551616", {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
      {"1267650600228229401496703205376", {0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},  // 2^100
      {"-1", {0xFF}},
      {"-128", {0x80}},
      {"-129", {0xFF, 0x7F}},
      {"-18446744073709551616", {0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
  };
  for (const auto& c : cases) {
    BinaryData octets;
    ASSERT_TRUE(DecimalToOctets(c.decimal, octets)) << c.decimal;
    EXPECT_EQ(test::Content(octets), c.octets) << c.decimal;
    EXPECT_EQ(Decimal(c.octets), c.decimal);
  }
}

TEST(BigIntegerTest, LeadingZerosDoNotChangeTheValue) {
  BinaryData octets;
  ASSERT_TRUE(DecimalToOctets("000123", octets));
  EXPECT_EQ(test::Content(octets), Bytes{0x7B});
  ASSERT_TRUE(DecimalToOctets("-0", octets));
  EXPECT_EQ(test::Content(octets), Bytes{0x00});
  EXPECT_EQ(Decimal({0x00, 0x00, 0x7B}), "123");
  EXPECT_EQ(Decimal({0x00, 0x00}), "0");
  EXPECT_EQ(Decimal({}), "0");
}

TEST(BigIntegerTest, TextThatIsNotADecimalNumberIsRefused) {
  for (const char* text : {"", "-", "12a", " 12", "12 ", "+5", "1.5", "--1"}) {
    BinaryData octets;
    // The octet put in beforehand shows that a refused text also empties the output.
    octets.AppendByte(0x55);
    EXPECT_FALSE(DecimalToOctets(text, octets)) << '"' << text << '"';
    EXPECT_EQ(octets.Length(), 0u) << '"' << text << '"';
  }
  BinaryData octets;
  EXPECT_FALSE(DecimalToOctets(nullptr, octets));
}

}  // namespace
}  // namespace kv
