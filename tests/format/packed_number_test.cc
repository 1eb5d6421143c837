#include "format/packed_number.h"

#include <gtest/gtest.h>

#include <string>

#include "framing_text.h"

namespace kv {
namespace {

TEST(PackedNumber, EncodesAndDecodesTheFramingsValues) {
  const struct {
    uint32_t value;
    const char* text;
  } cases[] = {
      {3, "AAAAAw=="},                              // 3
      {~3u, "/////A=="},                            // its complement
      {4, "AAAABA=="},                              // L of the file-list text MAA=
      {~4u, "////+w=="},                            // and its complement
      {223530, "AANpKg=="},                         // LineChecksum of MAA=
      {0x7FFFFFFF, "f////w=="},                     // big-endian: the high byte comes first
      {static_cast<uint32_t>(-77028), "//7THA=="},  // a negative checksum, two's complement
  };
  for (const auto& c : cases) {
    EXPECT_EQ(test::Packed(c.value), c.text) << c.value;
    BinaryData piece(c.text);
    EXPECT_EQ(DecodePackedNumber(piece), c.value) << c.text;
  }
}

TEST(PackedNumber, EncodeAppendsToWhatTheBufferHolds) {
  BinaryData out("ac");
  ASSERT_EQ(EncodePackedNumber(1, out), 1);
  ASSERT_EQ(EncodePackedNumber(2, out), 1);
  EXPECT_EQ(test::Content(out), "acAAAAAQ==AAAAAg==");
}

TEST(PackedNumber, DecodingIsLenient) {
  const struct {
    const char* text;
    uint32_t value;
  } cases[] = {
      {"AAAB", 0x00000100},  // three bytes: the missing fourth reads as zero
      {"AQ", 0x01000000},    // an unpadded partial group gives its byte
      {"AAAA\r\nAw==", 3},   // line ends are skipped
      {"", 0},               // nothing decodes to zero
      {"AAAAAwAAAAQ=", 3},   // only the first four bytes count
  };
  for (const auto& c : cases) {
    BinaryData piece(c.text);
    EXPECT_EQ(DecodePackedNumber(piece), c.value) << c.text;
  }
}

}  // namespace
}  // namespace kv
