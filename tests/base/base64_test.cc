/*
 * Checks Base64 encoding into a buffer or a string, and three ways of decoding: the strict
 * FromBase64, the lenient DecodeBase64Text and the in-place DecodeBase64InPlace. One table of
 * texts drives all three decoders, with separate expectations for strict and lenient; in-place
 * decoding is held to the lenient ones. Inputs are often placed in heap blocks of their exact size
 * so that a read past the end can be noticed. A last test sends random bytes of many lengths
 * through all of these paths.
 */
#include "base/base64.h"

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

Bytes ToBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// An empty buffer may have no block at all, so its pointer is not used.
Bytes Content(const BinaryData& b) { return b.Length() == 0 ? Bytes() : Bytes(b.Data(), b.Data() + b.Length()); }

// The text in a heap block of exactly its size (terminator included), so the sanitizer build
// reports any read past it.
std::unique_ptr<char[]> ExactText(const std::string& s) {
  std::unique_ptr<char[]> p(new char[s.size() + 1]);
  std::memcpy(p.get(), s.c_str(), s.size() + 1);
  return p;
}

std::string EncodeToString(const Bytes& in) {
  BinaryData out;
  const unsigned n = EncodeBase64(in.data(), static_cast<uint32_t>(in.size()), out);
  // The returned count has to agree with the buffer's length, with no terminator included.
  EXPECT_EQ(n, out.Length());
  return std::string(reinterpret_cast<const char*>(out.Data()), out.Length());
}

// One leftover byte gives two characters and "==", two give three and "=". The bytes FF FE FD
// split into the values 63, 63, 59 and 61, which covers '/' and the digits.
TEST(Base64Encode, KnownTexts) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""},       {"A", "QQ=="},   {"AB", "QUI="},         {"ABC", "QUJD"},          {"f", "Zg=="},
      {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}, {"\xff\xfe\xfd", "//79"},
  };
  for (const auto& c : cases) {
    const Bytes in = ToBytes(c.in);
    EXPECT_EQ(EncodeToString(in), c.out) << c.in;
    LocalString s;
    EXPECT_EQ(s.SetBase64Of(in.data(), static_cast<unsigned>(in.size())), in.empty() ? 0 : 1);
    if (!in.empty()) {
      EXPECT_STREQ(s.Get(), c.out);
    }
  }
}

TEST(Base64Encode, ReplacesLongerContentAndReserves) {
  BinaryData out(std::string(100, 'x').c_str());
  EXPECT_EQ(EncodeBase64("AB", 2, out), 4u);
  EXPECT_EQ(Content(out), ToBytes("QUI="));
  // Integer arithmetic makes this 2 + 6 = 8 plus the slack: the reservation follows an estimate,
  // not the 4 characters written.
  EXPECT_EQ(out.Capacity(), 2u * 4 / 3 + 6 + BinaryData::kSlack);
}

// With a length of zero or a null pointer the old text is dropped, not kept.
TEST(Base64Encode, SetBase64OfEmptyInputLeavesNull) {
  LocalString s("old");
  EXPECT_EQ(s.SetBase64Of("abc", 0), 0);
  EXPECT_EQ(s.Get(), nullptr);
  LocalString t("old");
  EXPECT_EQ(t.SetBase64Of(nullptr, 3), 0);
  EXPECT_EQ(t.Get(), nullptr);
}

// Expected results of both decoders; ok false means the decoder fails.
struct DecodeCase {
  std::string text;
  bool strictOk;
  std::string strict;
  bool lenientOk;
  std::string lenient;
};

// Characters outside the alphabet are skipped by both decoders, including bytes from 0x80 up. A
// '=' before any character of a group is ignored, but after a single character it fails both,
// since 6 bits make no byte. Without padding the strict decoder refuses an incomplete group, while
// the lenient one keeps its whole bytes: "QUJ" gives "AB" and "Q" gives nothing. The "\xff"
// literal is split because the D after it would be read as another hex digit.
const DecodeCase kDecodeCases[] = {
    {"", true, "", true, ""},
    {"QQ==", true, "A", true, "A"},
    {"QQ==\r\n", true, "A", true, "A"},
    {"QQ", false, "", true, "A"},
    {"Q", false, "", true, ""},
    {"QUJ", false, "", true, "AB"},
    {"Q===", false, "", false, ""},
    {"Q=", false, "", false, ""},
    {"QUJDQ=", false, "", false, ""},
    {"QUJD", true, "ABC", true, "ABC"},
    {"QUJD\r\nQUJD", true, "ABCABC", true, "ABCABC"},
    {"QUI=QUI=", true, "ABAB", true, "ABAB"},
    {"=QUJD", true, "ABC", true, "ABC"},
    {"QU JD", true, "ABC", true, "ABC"},
    {"Q-U_J*D", true, "ABC", true, "ABC"},
    {"QU\x80J\xff"
     "DQUJD{}",
     true, "ABCABC", true, "ABCABC"},
    {"QU=D", false, "", true, "A"},
    {"====", true, "", true, ""},
    {"QUJDQQ", false, "", true, "ABCA"},
    // Only 8 of 40 characters are Base64: too little for the strict decoder.
    {"QUJD********************************QUJD", false, "", true, "ABCABC"},
};

TEST(Base64Decode, StrictCases) {
  for (const DecodeCase& c : kDecodeCases) {
    auto text = ExactText(c.text);
    BinaryData b;
    EXPECT_EQ(b.FromBase64(text.get()), c.strictOk ? 1 : 0) << c.text;
    if (c.strictOk) {
      EXPECT_EQ(Content(b), ToBytes(c.strict)) << c.text;
    }
  }
}

TEST(Base64Decode, LenientCases) {
  for (const DecodeCase& c : kDecodeCases) {
    auto text = ExactText(c.text);
    // The length goes in as the number of characters and comes out as the number of bytes; on
    // failure it keeps its value.
    uint32_t n = static_cast<uint32_t>(c.text.size());
    std::unique_ptr<uint8_t[]> out(DecodeBase64Text(text.get(), n));
    if (!c.lenientOk) {
      EXPECT_EQ(out, nullptr) << c.text;
      EXPECT_EQ(n, c.text.size()) << c.text;
      continue;
    }
    // A null result means failure alone: texts that decode to nothing, such as "" or "Q", still
    // return a block.
    ASSERT_NE(out, nullptr) << c.text;
    EXPECT_EQ(Bytes(out.get(), out.get() + n), ToBytes(c.lenient)) << c.text;
  }
}

TEST(Base64Decode, InPlaceCases) {
  for (const DecodeCase& c : kDecodeCases) {
    BinaryData b(c.text.c_str());
    b.DecodeBase64InPlace();
    if (c.lenientOk) {
      EXPECT_EQ(Content(b), ToBytes(c.lenient)) << c.text;
      // Success leaves a block sized for the decoded bytes, not the longer one of the text.
      EXPECT_EQ(b.Capacity(), b.Length() + BinaryData::kSlack) << c.text;
    } else {
      // The text stays, followed by the zero byte that was appended to terminate it.
      EXPECT_EQ(Content(b), ToBytes(c.text + std::string(1, '\0'))) << c.text;
    }
  }
}

TEST(Base64Decode, InPlaceWithoutBlockDoesNothing) {
  BinaryData b;
  // Without a block not even the terminating zero is appended, so the buffer stays null.
  b.DecodeBase64InPlace();
  EXPECT_EQ(b.Data(), nullptr);
  EXPECT_EQ(b.Length(), 0u);
}

TEST(Base64Decode, StrictNullTextFailsAndKeepsBuffer) {
  BinaryData b("keep");
  EXPECT_EQ(b.FromBase64(nullptr), 0);
  EXPECT_EQ(Content(b), ToBytes("keep"));
}

TEST(Base64Decode, LenientNullText) {
  uint32_t n = 7;
  EXPECT_EQ(DecodeBase64Text(nullptr, n), nullptr);
  EXPECT_EQ(n, 7u);
}

TEST(Base64Decode, LenientStopsAtTheGivenLength) {
  // Exactly four characters and no terminator: nothing past them may be read.
  std::unique_ptr<char[]> text(new char[4]);
  // Copying four characters into a block of four leaves no terminator, so the length alone must
  // stop the decoder.
  std::memcpy(text.get(), "QUJD", 4);
  uint32_t n = 4;
  std::unique_ptr<uint8_t[]> out(DecodeBase64Text(text.get(), n));
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(Bytes(out.get(), out.get() + n), ToBytes("ABC"));
}

TEST(Base64Decode, LenientStopsAtTerminator) {
  const char text[] = "QUJD\0QUJD";
  // The length passed is 9, counting the zero in the middle, yet decoding ends at that zero and
  // yields 3 bytes.
  uint32_t n = sizeof text - 1;
  std::unique_ptr<uint8_t[]> out(DecodeBase64Text(text, n));
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(Bytes(out.get(), out.get() + n), ToBytes("ABC"));
}

// Random bytes of every length from 0 to 300 through each encoder and decoder, in blocks of
// exactly their size.
TEST(Base64RoundTrip, EveryLengthTo300) {
  // A fixed seed gives the same bytes on each run, so a failing length can be reproduced.
  std::mt19937 rng(20240611);
  for (uint32_t n = 0; n <= 300; ++n) {
    // For n = 0 this is still a non-null pointer, so the empty round tests a zero length and not a
    // null input.
    std::unique_ptr<uint8_t[]> in(new uint8_t[n]);
    for (uint32_t i = 0; i < n; ++i) in[i] = static_cast<uint8_t>(rng());
    const Bytes expected(in.get(), in.get() + n);

    BinaryData encoded;
    const unsigned length = EncodeBase64(in.get(), n, encoded);
    ASSERT_EQ(length, Base64Length(n)) << n;
    const std::string text(reinterpret_cast<const char*>(encoded.Data()), length);
    size_t pads = 0;
    while (pads < text.size() && text[text.size() - 1 - pads] == '=') ++pads;
    // Remainders 1, 2 and 0 give 2, 1 and 0 pads; the outer modulo turns the 3 of a full group
    // into 0.
    EXPECT_EQ(pads, (3 - n % 3) % 3) << n;

    LocalString s;
    EXPECT_EQ(s.SetBase64Of(in.get(), n), n > 0 ? 1 : 0) << n;
    if (n > 0) {
      EXPECT_EQ(text, s.Get()) << n;
    }

    auto exact = ExactText(text);
    BinaryData strict;
    ASSERT_EQ(strict.FromBase64(exact.get()), 1) << n;
    EXPECT_EQ(Content(strict), expected) << n;

    // The length is passed in a copy because the decoder overwrites it with the byte count.
    uint32_t m = length;
    std::unique_ptr<uint8_t[]> lenient(DecodeBase64Text(exact.get(), m));
    ASSERT_NE(lenient, nullptr) << n;
    EXPECT_EQ(Bytes(lenient.get(), lenient.get() + m), expected) << n;

    BinaryData inPlace(text.c_str());
    inPlace.DecodeBase64InPlace();
    EXPECT_EQ(Content(inPlace), expected) << n;
  }
}

}  // namespace
}  // namespace kv
