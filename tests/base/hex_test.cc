/*
 * Checks both directions of the hex conversion, SetHexOf from bytes to text and FromHex from text
 * to bytes, on fixed cases and then as a round trip over pseudo-random bytes.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/binary_data.h"
#include "base/local_string.h"

namespace kv {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Content(const BinaryData& b) { return b.Length() == 0 ? Bytes() : Bytes(b.Data(), b.Data() + b.Length()); }

TEST(Hex, SetHexOfWritesUpperCaseHighNibbleFirst) {
  const uint8_t bytes[] = {0x00, 0x0A, 0xFF, 0x5C};
  LocalString s;
  ASSERT_EQ(s.SetHexOf(bytes, sizeof bytes), 1);
  EXPECT_STREQ(s.Get(), "000AFF5C");
}

// A zero length or a null source returns 0 and also drops the old text.
TEST(Hex, SetHexOfNothingLeavesNull) {
  LocalString s("old");
  EXPECT_EQ(s.SetHexOf("x", 0), 0);
  EXPECT_EQ(s.Get(), nullptr);
  LocalString t("old");
  EXPECT_EQ(t.SetHexOf(nullptr, 2), 0);
  EXPECT_EQ(t.Get(), nullptr);
}

// Pairs are read after an optional 0x up to the first one that is not two hex digits: abc gives AB
// and 12zz34 gives 12. Where no pair is found the result is still 1 and the previous content is
// gone.
TEST(Hex, FromHexCases) {
  const struct {
    const char* text;
    Bytes bytes;
  } cases[] = {
      {"0x0aFF", {0x0A, 0xFF}},
      {"0X1f", {0x1F}},
      {"abc", {0xAB}},
      {"12zz34", {0x12}},
      {"00ff7E", {0x00, 0xFF, 0x7E}},
      {"0x", {}},
      {"zz", {}},
      {"7", {}},
      {"x0", {}},
  };
  for (const auto& c : cases) {
    BinaryData b("previous content");
    EXPECT_EQ(b.FromHex(c.text), 1) << c.text;
    EXPECT_EQ(Content(b), c.bytes) << c.text;
  }
}

// Unlike 0x or zz, which empty the buffer, an empty or null text leaves it alone; only the return
// value tells the two apart.
TEST(Hex, FromHexEmptyAndNullLeaveBuffer) {
  BinaryData b("keep");
  EXPECT_EQ(b.FromHex(""), 1);
  EXPECT_EQ(Content(b), (Bytes{'k', 'e', 'e', 'p'}));
  EXPECT_EQ(b.FromHex(nullptr), 0);
  EXPECT_EQ(Content(b), (Bytes{'k', 'e', 'e', 'p'}));
}

TEST(Hex, RoundTripEveryLengthTo300) {
  // The fixed seed gives the same bytes on every run.
  std::mt19937 rng(7);
  for (unsigned n = 1; n <= 300; ++n) {
    std::unique_ptr<uint8_t[]> in(new uint8_t[n]);
    for (unsigned i = 0; i < n; ++i) in[i] = static_cast<uint8_t>(rng());
    LocalString s;
    ASSERT_EQ(s.SetHexOf(in.get(), n), 1);
    ASSERT_EQ(s.Length(), 2 * n);
    // Exactly sized copy of the text, so a read past it shows in the sanitizer build.
    std::unique_ptr<char[]> text(new char[2 * n + 1]);
    std::memcpy(text.get(), s.Get(), 2 * n + 1);
    BinaryData b;
    ASSERT_EQ(b.FromHex(text.get()), 1);
    EXPECT_EQ(Content(b), Bytes(in.get(), in.get() + n)) << n;
  }
}

}  // namespace
}  // namespace kv
