/*
 * Builds CryptoAPI SIMPLEBLOBs around raw key bytes and checks the layout byte by byte, the
 * refused inputs, and that a provider can import the result. A wrapping algorithm of 0 marks a key
 * stored in the clear.
 */
#include "crypto/simple_blob.h"

#include <gtest/gtest.h>

#include "keys_test_support.h"

namespace kv {
namespace {

using test::Bytes;
using test::BytesOf;

TEST(BuildSimpleBlob, PutsTheHeaderInFrontOfTheKeyBytes) {
  const Bytes key = test::Sequence(0x40, 16);
  // Old content must be replaced, not appended to.
  BinaryData blob("old content");
  ASSERT_TRUE(BuildSimpleBlob(key.data(), 16, CALG_AES_128, CALG_RSA_KEYX, blob));
  // Eight header bytes, then four for the wrapping algorithm. Ids are stored low byte first, so
  // CALG_AES_128, 0x660E, becomes 0E 66 00 00.
  Bytes expected = {0x01, 0x02, 0x00, 0x00, 0x0E, 0x66, 0x00, 0x00, 0x00, 0xA4, 0x00, 0x00};
  expected.insert(expected.end(), key.begin(), key.end());
  EXPECT_EQ(BytesOf(blob), expected);
  ASSERT_TRUE(BuildSimpleBlob(key.data(), 16, CALG_AES_128, 0, blob));
  EXPECT_EQ(Bytes(blob.Data() + 8, blob.Data() + 12), (Bytes{0, 0, 0, 0}));
}

TEST(BuildSimpleBlob, RefusesNoBytesAndNoAlgorithm) {
  const Bytes key = test::Sequence(1, 8);
  BinaryData blob;
  EXPECT_FALSE(BuildSimpleBlob(nullptr, 8, CALG_DES, CALG_RSA_KEYX, blob));
  EXPECT_FALSE(BuildSimpleBlob(key.data(), 0, CALG_DES, CALG_RSA_KEYX, blob));
  EXPECT_FALSE(BuildSimpleBlob(key.data(), 8, 0, CALG_RSA_KEYX, blob));
}

TEST(BuildSimpleBlob, TheSymmetricProviderImportsAClearBlob) {
  const Bytes key = test::Sequence(0x10, 32);
  BinaryData blob;
  ASSERT_TRUE(BuildSimpleBlob(key.data(), 32, CALG_AES_256, 0, blob));
  test::ScopedContext context(KORVALD_SYMMETRIC_PROV_W, PROV_KORVALD_SYMMETRIC);
  test::ScopedKey imported;
  // No unwrapping key is passed, since the key bytes are in the clear.
  ASSERT_TRUE(CryptImportKey(context.get(), blob.Data(), blob.Length(), 0, CRYPT_EXPORTABLE, imported.out()));
  EXPECT_EQ(test::KeyParam(imported.get(), KP_ALGID), CALG_AES_256);
  EXPECT_EQ(test::ClearKeyBytes(imported.get()), key);
}

}  // namespace
}  // namespace kv
