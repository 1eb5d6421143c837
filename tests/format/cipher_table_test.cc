/*
 * Checks which algorithm identifiers count as writable, that cipher names are matched whole
 * whatever their case, and which AES identifier a key length in bits selects.
 */
#include "format/cipher_table.h"

#include <gtest/gtest.h>

#include <initializer_list>

namespace kv {
namespace {

// The lists are typed: Windows spells its identifiers as int, ALG_ID is unsigned.
using AlgIds = std::initializer_list<ALG_ID>;

TEST(CipherTable, WritesExactlyTheNineCiphers) {
  for (ALG_ID id : AlgIds{CALG_DES, CALG_3DES, CALG_RC2, CALG_IDEA, CALG_CAST5, CALG_CAST3, CALG_AES_128, CALG_AES_192,
                          CALG_AES_256}) {
    EXPECT_TRUE(IsWritableCipher(id)) << std::hex << id;
  }
  // The generic AES identifier is read, never written.
  for (ALG_ID id : AlgIds{CALG_AES, CALG_RC4, CALG_DESX, CALG_3DES_112, CALG_SHA1, CALG_RSA_KEYX, 0}) {
    EXPECT_FALSE(IsWritableCipher(id)) << std::hex << id;
  }
}

TEST(CipherTable, NamesLookUpIgnoringCaseAndAesFollowsTheKeyLength) {
  ASSERT_NE(FindCipherByName("des-ede3-cbc"), nullptr);
  EXPECT_EQ(FindCipherByName("des-ede3-cbc")->algId, CALG_3DES);
  EXPECT_EQ(FindCipherByName("Rc2-Cbc")->algId, CALG_RC2);
  // Part of a name is no match: DES begins des-ede3-cbc, yet gives null, as a null name does.
  EXPECT_EQ(FindCipherByName("DES"), nullptr);
  EXPECT_EQ(FindCipherByName(nullptr), nullptr);
  const struct {
    DWORD bits;
    ALG_ID id;
  } aes[] = {{128, CALG_AES_128}, {192, CALG_AES_192}, {256, CALG_AES_256}, {512, CALG_AES}, {0, CALG_AES}};
  // The lengths 512 and 0 fall back to CALG_AES, which the first test expects not to be writable.
  for (const auto& row : aes) EXPECT_EQ(AesAlgorithmForKeyBits(row.bits), row.id) << row.bits;
}

}  // namespace
}  // namespace kv
