/*
 * Checks the DEK-Info header line in both directions: written from a CryptoAPI key, and parsed
 * back to algorithm, IV and bit lengths. The writing tests make keys with known IVs and compare
 * the exact text; the parsing tests feed lines written by hand. RC2 stands apart, because its
 * field is a Base64 DER sequence of a version number and the IV, so those bytes are also compared
 * after decoding by OpenSSL. The last test joins the two directions with random keys and IVs.
 */
#include "crypto/dek_info.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "keys_test_support.h"

namespace kv {
namespace {

using test::Bytes;
using test::BytesOf;
using test::ScopedContext;
using test::ScopedKey;
using test::TextOf;

// The bytes of Base64 text, decoded by OpenSSL rather than by the codec under test.
Bytes OpenSslBase64(const std::string& text) {
  // EVP_DecodeBlock writes three bytes for every four characters and counts the padding as data.
  // The 24 characters MA4CAgCgBAgBAgMEBQYHCA== give 18, and taking off one byte for each of the
  // two equals signs leaves the real 16.
  Bytes out(text.size());
  const int n =
      EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  // Text that does not decode gives an empty result, which equals none of the expected sequences,
  // so the comparison fails.
  if (n < 0) return {};
  size_t pad = 0;
  for (size_t i = text.size(); i > 0 && text[i - 1] == '='; --i) ++pad;
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

std::string Format(HCRYPTKEY key) {
  BinaryData line;
  EXPECT_TRUE(FormatDekInfo(key, line));
  return TextOf(line);
}

TEST(FormatDekInfo, WritesTheLineOfEachCipher) {
  const Bytes iv8 = test::Sequence(0xA0, 8);
  const Bytes iv16 = test::Sequence(0, 16);
  const wchar_t* const aes = kvtest::kAesProviderName;
  const DWORD aesType = kvtest::kAesProviderType;
  // AES lines end with key and block bits, CAST5 with key bits alone, DES and 3DES with neither.
  // The AES-128 row asks for 0 bits and still expects 128 in the line, so the length has to come
  // from the key.
  const struct {
    const wchar_t* provider;
    DWORD type;
    ALG_ID algorithm;
    DWORD bits;
    Bytes iv;
    const char* line;
  } rows[] = {
      {aes, aesType, CALG_AES_256, 256, iv16, "DEK-Info: AES-CBC,000102030405060708090A0B0C0D0E0F,256,128\r\n"},
      {aes, aesType, CALG_AES_192, 192, iv16, "DEK-Info: AES-CBC,000102030405060708090A0B0C0D0E0F,192,128\r\n"},
      {aes, aesType, CALG_AES_128, 0, iv16, "DEK-Info: AES-CBC,000102030405060708090A0B0C0D0E0F,128,128\r\n"},
      {MS_ENHANCED_PROV_W, PROV_RSA_FULL, CALG_DES, 0, iv8, "DEK-Info: DES-CBC,A0A1A2A3A4A5A6A7\r\n"},
      {MS_ENHANCED_PROV_W, PROV_RSA_FULL, CALG_3DES, 0, iv8, "DEK-Info: DES-EDE3-CBC,A0A1A2A3A4A5A6A7\r\n"},
      {KORVALD_ENHANCED_PROV_W, PROV_RSA_FULL, CALG_CAST5, 128, iv8, "DEK-Info: CAST5-CBC,A0A1A2A3A4A5A6A7,128\r\n"},
  };
  for (const auto& row : rows) {
    ScopedContext context(row.provider, row.type);
    ScopedKey key;
    ASSERT_TRUE(test::MakeKey(context.get(), row.algorithm, row.bits, row.iv, key)) << row.line;
    EXPECT_EQ(Format(key.get()), row.line);
  }
}

TEST(FormatDekInfo, WritesRc2ParametersWithTheEffectiveLength) {
  // The sequence holds a version number that stands for the effective length: 128 bits give 0x3A,
  // 64 give 0x78, 40 give 0xA0. As a DER INTEGER is signed, 0xA0 needs a zero byte in front, which
  // makes the content 14 bytes (0x0E) where 0x3A makes 13 (0x0D). 300 is 0x012C and takes two
  // bytes by itself. Rows without a line are compared by their DER bytes alone.
  const struct {
    DWORD effectiveBits;  // 0: as generated
    const char* line;
    Bytes der;
  } rows[] = {
      {0,
       "DEK-Info: RC2-CBC,MA0CAToECAECAwQFBgcI\r\n",
       {0x30, 0x0D, 0x02, 0x01, 0x3A, 0x04, 0x08, 1, 2, 3, 4, 5, 6, 7, 8}},
      {128,
       "DEK-Info: RC2-CBC,MA0CAToECAECAwQFBgcI\r\n",
       {0x30, 0x0D, 0x02, 0x01, 0x3A, 0x04, 0x08, 1, 2, 3, 4, 5, 6, 7, 8}},
      {40, nullptr, {0x30, 0x0E, 0x02, 0x02, 0x00, 0xA0, 0x04, 0x08, 1, 2, 3, 4, 5, 6, 7, 8}},
      {64, nullptr, {0x30, 0x0D, 0x02, 0x01, 0x78, 0x04, 0x08, 1, 2, 3, 4, 5, 6, 7, 8}},
      // From 256 bits on the version is the length itself.
      {300, nullptr, {0x30, 0x0E, 0x02, 0x02, 0x01, 0x2C, 0x04, 0x08, 1, 2, 3, 4, 5, 6, 7, 8}},
  };
  ScopedContext context(MS_ENHANCED_PROV_W);
  for (const auto& row : rows) {
    ScopedKey key;
    // The key has 128 bits in every row; the effective length is a separate parameter and is what
    // changes the version.
    ASSERT_TRUE(test::MakeKey(context.get(), CALG_RC2, 128, test::Sequence(1, 8), key));
    if (row.effectiveBits != 0) {
      ASSERT_TRUE(
          CryptSetKeyParam(key.get(), KP_EFFECTIVE_KEYLEN, reinterpret_cast<const BYTE*>(&row.effectiveBits), 0));
    }
    const std::string line = Format(key.get());
    if (row.line != nullptr) {
      EXPECT_EQ(line, row.line);
    }
    const std::string prefix = "DEK-Info: RC2-CBC,";
    // These checks must stop the test on failure, because the cut below relies on the prefix and
    // on the final CR LF being there.
    ASSERT_EQ(line.compare(0, prefix.size(), prefix), 0) << line;
    ASSERT_EQ(line.substr(line.size() - 2), "\r\n");
    EXPECT_EQ(OpenSslBase64(line.substr(prefix.size(), line.size() - prefix.size() - 2)), row.der) << row.effectiveBits;
  }
}

TEST(FormatDekInfo, AKeyWhoseParametersCannotBeReadIsNotWritten) {
  test::ControlsReset reset;
  ScopedContext context(kvtest::kAesProviderName, kvtest::kAesProviderType);
  ScopedKey key;
  ASSERT_TRUE(test::MakeKey(context.get(), CALG_AES_128, 128, test::Sequence(0, 16), key));
  // Neither failure, the refused parameter query or the zero handle, may touch the caller's line.
  BinaryData line("kept");
  ASSERT_TRUE(KvTestFailNextCalls("CryptGetKeyParam", 1, NTE_BAD_KEY));
  EXPECT_FALSE(FormatDekInfo(key.get(), line));
  EXPECT_FALSE(FormatDekInfo(0, line));
  EXPECT_EQ(TextOf(line), "kept");
}

TEST(ParseDekInfo, ReadsEveryCipherFamily) {
  const Bytes iv16 = test::Sequence(0, 16);
  const Bytes iv8 = test::Sequence(1, 8);
  // Tag and cipher name match in either case, and spaces around the fields are ignored. A missing
  // or empty length reads as 0. AES with 128, 192 or 256 bits gets its own identifier, and other
  // lengths, such as 512 or none, give plain CALG_AES. For RC2 the key bits come from the version:
  // 0x3A reads as 128 and 0xA0 as 40.
  const struct {
    const char* line;
    ALG_ID algorithm;
    Bytes iv;
    DWORD keyBits;
    DWORD blockBits;
  } rows[] = {
      {"DEK-Info: AES-CBC,000102030405060708090A0B0C0D0E0F,256,128\r\n", CALG_AES_256, iv16, 256, 128},
      {"DEK-Info: aes-cbc,000102030405060708090a0b0c0d0e0f,192,128", CALG_AES_192, iv16, 192, 128},
      {"  dek-info:  Aes-Cbc , 000102030405060708090A0B0C0D0E0F , 128 , 128  ", CALG_AES_128, iv16, 128, 128},
      {"DEK-Info: AES-CBC,000102030405060708090A0B0C0D0E0F,512,128", CALG_AES, iv16, 512, 128},
      {"DEK-Info: AES-CBC,000102030405060708090A0B0C0D0E0F", CALG_AES, iv16, 0, 0},
      {"DEK-Info: AES-CBC,000102030405060708090A0B0C0D0E0F,,128", CALG_AES, iv16, 0, 128},
      {"DEK-Info: AES-CBC,000102030405060708090A0B0C0D0E0F,256", CALG_AES_256, iv16, 256, 0},
      {"DEK-Info: DES-CBC,0102030405060708", CALG_DES, iv8, 0, 0},
      {"DEK-Info: DES-CBC,", CALG_DES, {}, 0, 0},
      {"DEK-Info: des-ede3-cbc,0102030405060708\r\n", CALG_3DES, iv8, 0, 0},
      {"DEK-Info: CAST5-CBC,0102030405060708,128", CALG_CAST5, iv8, 128, 0},
      {"DEK-Info: CAST3-CBC,0102030405060708,64", CALG_CAST3, iv8, 64, 0},
      {"DEK-Info: IDEA-CBC,0102030405060708,128", CALG_IDEA, iv8, 128, 0},
      {"DEK-Info: IDEA-CBC,0102030405060708", CALG_IDEA, iv8, 0, 0},
      {"DEK-Info: RC2-CBC,MA0CAToECAECAwQFBgcI\r\n", CALG_RC2, iv8, 128, 0},
      {"DEK-Info: rc2-cbc,MA4CAgCgBAgBAgMEBQYHCA==", CALG_RC2, iv8, 40, 0},
  };
  for (const auto& row : rows) {
    ALG_ID algorithm = 0;
    // The outputs start with leftovers to show that each is overwritten, even when the line lacks
    // the field: a DES line has to turn both 99s into 0, and an empty IV has to replace the old
    // one.
    BinaryData iv("old");
    DWORD keyBits = 99;
    DWORD blockBits = 99;
    ASSERT_TRUE(ParseDekInfo(row.line, &algorithm, iv, &keyBits, &blockBits)) << row.line;
    EXPECT_EQ(algorithm, row.algorithm) << row.line;
    EXPECT_EQ(BytesOf(iv), row.iv) << row.line;
    EXPECT_EQ(keyBits, row.keyBits) << row.line;
    EXPECT_EQ(blockBits, row.blockBits) << row.line;
  }
}

TEST(ParseDekInfo, RefusesUnknownCiphersAndBadRc2Parameters) {
  // An empty field is refused for RC2, although DES accepts an empty IV, because without the
  // sequence there is no version to read. The shortened value announces 13 content bytes and
  // carries 12.
  for (const char* line : {
           "DEK-Info: BF-CBC,0102030405060708",
           "DEK-Info: AES-CBC",                       // no comma after the name
           "DEK-Info AES-CBC,00,128,128",             // no colon
           "DEK-Info: RC2-CBC,BAgBAgMEBQYHCA==",      // the bare OCTET STRING form
           "DEK-Info: RC2-CBC,MA0CAToECAECAwQFBgc=",  // cut short
           "DEK-Info: RC2-CBC,",
           "DEK-Info: RC2-CBC,!!!!",
       }) {
    ALG_ID algorithm = 0;
    BinaryData iv;
    DWORD keyBits = 0;
    DWORD blockBits = 0;
    EXPECT_FALSE(ParseDekInfo(line, &algorithm, iv, &keyBits, &blockBits)) << line;
  }
}

TEST(DekInfo, WhatIsWrittenReadsBack) {
  const wchar_t* const aes = kvtest::kAesProviderName;
  const DWORD aesType = kvtest::kAesProviderType;
  const wchar_t* const enhanced = MS_ENHANCED_PROV_W;
  const struct {
    const wchar_t* provider;
    DWORD type;
    ALG_ID algorithm;
    DWORD bits;
    DWORD effectiveBits;
  } rows[] = {
      {aes, aesType, CALG_AES_128, 128, 0},         {aes, aesType, CALG_AES_192, 192, 0},
      {aes, aesType, CALG_AES_256, 256, 0},         {enhanced, PROV_RSA_FULL, CALG_DES, 0, 0},
      {enhanced, PROV_RSA_FULL, CALG_3DES, 0, 0},   {enhanced, PROV_RSA_FULL, CALG_RC2, 128, 0},
      {enhanced, PROV_RSA_FULL, CALG_RC2, 128, 56}, {KORVALD_ENHANCED_PROV_W, PROV_RSA_FULL, CALG_CAST5, 128, 0},
  };
  for (const auto& row : rows) {
    ScopedContext context(row.provider, row.type);
    ScopedKey key;
    DWORD blockBits = 0;
    // CryptGenKey takes the key length in the upper 16 bits of its flags, so 128 becomes
    // 0x00800000. 0 there asks for the provider's default length.
    ASSERT_TRUE(CryptGenKey(context.get(), row.algorithm, (row.bits << 16) | CRYPT_EXPORTABLE, key.out()));
    blockBits = test::KeyParam(key.get(), KP_BLOCKLEN);
    // The block length is given in bits: 128 makes an IV of 16 bytes, 64 one of 8.
    Bytes iv(blockBits / 8);
    ASSERT_TRUE(CryptGenRandom(context.get(), static_cast<DWORD>(iv.size()), iv.data()));
    ASSERT_TRUE(CryptSetKeyParam(key.get(), KP_IV, iv.data(), 0));
    if (row.effectiveBits != 0) {
      ASSERT_TRUE(
          CryptSetKeyParam(key.get(), KP_EFFECTIVE_KEYLEN, reinterpret_cast<const BYTE*>(&row.effectiveBits), 0));
    }
    const std::string line = Format(key.get());
    ALG_ID algorithm = 0;
    BinaryData readIv;
    DWORD keyBits = 0;
    DWORD readBlockBits = 0;
    ASSERT_TRUE(ParseDekInfo(line.c_str(), &algorithm, readIv, &keyBits, &readBlockBits)) << line;
    EXPECT_EQ(algorithm, row.algorithm) << line;
    EXPECT_EQ(BytesOf(readIv), iv) << line;
    // RC2 reads back its effective length, 56 in the row that sets it, and not the 128 bits of the
    // key. DES and 3DES lines carry no length, so 0 is right for them.
    const DWORD expectedBits = row.algorithm == CALG_RC2 ? test::KeyParam(key.get(), KP_EFFECTIVE_KEYLEN)
                               : row.algorithm == CALG_DES || row.algorithm == CALG_3DES
                                   ? 0
                                   : test::KeyParam(key.get(), KP_KEYLEN);
    EXPECT_EQ(keyBits, expectedBits) << line;
  }
}

}  // namespace
}  // namespace kv
