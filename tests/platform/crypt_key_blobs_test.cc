// Key blobs: SIMPLEBLOB under an exchange pair and in the clear, PUBLICKEYBLOB and PRIVATEKEYBLOB,
// malformed blobs, and the wrapped key of the key-transport fallback.
#include <gtest/gtest.h>
#include <openssl/rsa.h>

#include "crypt_test_support.h"

namespace {

using namespace crypt_test;

// Checks the exact bytes of CryptoAPI key blobs and what imports of them accept or refuse. The
// fixture gives each test a fresh RSA-capable context with a 1024-bit exchange pair, and a second
// context of a provider without RSA. Blobs come from an export or are built by hand, then go
// through an import. Since a session key cannot be read back directly, two keys count as equal
// when they encrypt the same text to the same bytes.
class KeyBlobsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(context_.Open(MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES));
    // The upper 16 bits of the flags carry the key length, so this asks for 1024 bits. The
    // 128-byte wrapped keys expected in the tests follow from it.
    ASSERT_TRUE(CryptGenKey(context_.get(), AT_KEYEXCHANGE, 1024u << 16, pair_.out())) << std::hex << GetLastError();
    ASSERT_TRUE(symmetric_.Open(KORVALD_SYMMETRIC_PROV_W, PROV_KORVALD_SYMMETRIC));
  }

  // Asks for the size with a null buffer, then exports into a buffer of that size. Either call
  // failing yields an empty result, which the callers' size or import assertions then catch.
  Bytes Export(HCRYPTKEY key, HCRYPTKEY exchange, DWORD type) {
    DWORD size = 0;
    if (!CryptExportKey(key, exchange, type, 0, nullptr, &size)) return {};
    Bytes blob(size);
    if (!CryptExportKey(key, exchange, type, 0, blob.data(), &size)) return {};
    blob.resize(size);
    return blob;
  }

  // A message and the key's encryption of it, with a fixed IV.
  Bytes Encrypt(HCRYPTKEY key, const Bytes& plain) {
    // Setting the IV on every call makes results of two keys comparable. Sixteen bytes cover an
    // AES block; an 8-byte block cipher such as 3DES uses just the first half.
    const Bytes iv(16, 0x11);
    CryptSetKeyParam(key, KP_IV, iv.data(), 0);
    Bytes buffer = plain;
    // Padding adds up to one whole block, and encryption is done in place, so the buffer needs the
    // spare room: 100 bytes become 112 under AES, 77 become 80 under 3DES.
    buffer.resize(plain.size() + 16);
    DWORD length = static_cast<DWORD>(plain.size());
    EXPECT_TRUE(CryptEncrypt(key, 0, TRUE, 0, buffer.data(), &length, static_cast<DWORD>(buffer.size())));
    buffer.resize(length);
    return buffer;
  }

  // Members are destroyed in reverse order, so the key declared after the contexts goes before the
  // context it belongs to.
  ScopedContext context_, symmetric_;
  ScopedKey pair_;
};

TEST_F(KeyBlobsTest, SimpleBlobOpensWithItsExchangePairOnly) {
  ScopedKey session;
  ASSERT_TRUE(CryptGenKey(context_.get(), CALG_AES_256, CRYPT_EXPORTABLE, session.out()));
  const Bytes blob = Export(session.get(), pair_.get(), SIMPLEBLOB);
  // An 8-byte header and a 4-byte exchange ALG_ID precede the wrapped key, which is as long as the
  // modulus: 1024 / 8 = 128.
  ASSERT_EQ(blob.size(), 12u + 128u);
  // Type 1 and version 2, two reserved bytes, then CALG_AES_256 (0x6610) and CALG_RSA_KEYX
  // (0xA400), both least significant byte first.
  EXPECT_EQ(Bytes(blob.begin(), blob.begin() + 12), (Bytes{1, 2, 0, 0, 0x10, 0x66, 0, 0, 0, 0xA4, 0, 0}));

  ScopedKey imported;
  ASSERT_TRUE(CryptImportKey(context_.get(), blob.data(), static_cast<DWORD>(blob.size()), pair_.get(), CRYPT_NO_SALT,
                             imported.out()))
      << std::hex << GetLastError();
  EXPECT_EQ(KeyParam(imported.get(), KP_ALGID), CALG_AES_256);
  const Bytes plain = RandomBytes(100);
  EXPECT_EQ(Encrypt(imported.get(), plain), Encrypt(session.get(), plain));
  // Imported without CRYPT_EXPORTABLE, it stays where it is.
  DWORD size = 0;
  // Even the size query is refused, before any key bytes would be written.
  EXPECT_FALSE(CryptExportKey(imported.get(), pair_.get(), SIMPLEBLOB, 0, nullptr, &size));
  EXPECT_EQ(GetLastError(), NTE_BAD_KEY_STATE);

  ScopedKey other_pair, public_only, refused;
  // This second exchange pair is made in the same context, yet the handle in pair_ must stay
  // usable, as it is exported again below.
  ASSERT_TRUE(CryptGenKey(context_.get(), CALG_RSA_KEYX, 1024u << 16, other_pair.out()));
  EXPECT_FALSE(
      CryptImportKey(context_.get(), blob.data(), static_cast<DWORD>(blob.size()), other_pair.get(), 0, refused.out()));
  EXPECT_EQ(GetLastError(), NTE_BAD_DATA);
  const Bytes public_blob = Export(pair_.get(), 0, PUBLICKEYBLOB);
  ASSERT_TRUE(CryptImportKey(context_.get(), public_blob.data(), static_cast<DWORD>(public_blob.size()), 0, 0,
                             public_only.out()));
  // A key without its private half cannot unwrap at all, which is reported differently from a
  // private key that does not fit the blob.
  EXPECT_FALSE(CryptImportKey(context_.get(), blob.data(), static_cast<DWORD>(blob.size()), public_only.get(), 0,
                              refused.out()));
  EXPECT_EQ(GetLastError(), NTE_BAD_KEY);
}

TEST_F(KeyBlobsTest, MalformedBlobsAreRefused) {
  const Bytes good = ClearSimpleBlob(CALG_AES_128, Bytes(16, 7));
  struct Case {
    const char* what;
    Bytes blob;
    DWORD error;
  };
  // Order matters here, because some entries start as copies of the good blob and are altered by
  // index below. Six bytes end inside the 8-byte header; ten bytes hold the header but just half
  // of the exchange ALG_ID.
  std::vector<Case> cases = {
      {"too short for a header", Bytes(good.begin(), good.begin() + 6), NTE_BAD_DATA},
      {"no exchange ALG_ID", Bytes(good.begin(), good.begin() + 10), NTE_BAD_DATA},
      {"version 3", good, NTE_BAD_VER},
      {"unknown type", good, NTE_BAD_TYPE},
      {"IDEA", ClearSimpleBlob(CALG_IDEA, Bytes(16, 7)), NTE_BAD_ALGID},
      {"AES-128 of 15 bytes", ClearSimpleBlob(CALG_AES_128, Bytes(15, 7)), NTE_BAD_DATA},
      {"RC2 of 17 bytes", ClearSimpleBlob(CALG_RC2, Bytes(17, 7)), NTE_BAD_DATA},
      {"wrapped, without its key", good, NTE_NO_KEY},
  };
  cases[2].blob[1] = 3;
  cases[3].blob[0] = 0x42;
  // Byte 9 is the second byte of the exchange ALG_ID, as in 0xA400 for CALG_RSA_KEYX. The blob
  // then claims to be wrapped while the import passes no exchange key.
  cases[7].blob[9] = 0xA4;
  for (const Case& c : cases) {
    ScopedKey key;
    EXPECT_FALSE(CryptImportKey(symmetric_.get(), c.blob.data(), static_cast<DWORD>(c.blob.size()), 0, 0, key.out()))
        << c.what;
    EXPECT_EQ(GetLastError(), c.error) << c.what;
  }
  ScopedKey key;
  // The unaltered blob imports, so the refusals above stem from the alterations and not from the
  // common base.
  EXPECT_TRUE(CryptImportKey(symmetric_.get(), good.data(), static_cast<DWORD>(good.size()), 0, 0, key.out()));
}

TEST_F(KeyBlobsTest, PrivateAndPublicBlobsCarryTheNumbersLeastSignificantFirst) {
  EVP_PKEY* pem = EVP_RSA_gen(1024);
  ASSERT_NE(pem, nullptr);
  const Bytes private_blob = PrivateKeyBlob(pem, CALG_RSA_SIGN);
  BIGNUM* n = nullptr;
  // With n null on entry, OpenSSL allocates the number and the caller must free it.
  ASSERT_TRUE(EVP_PKEY_get_bn_param(pem, OSSL_PKEY_PARAM_RSA_N, &n));
  // The header names CALG_RSA_SIGN (0x2400), then come the magic RSA1, the bit length 1024 as 00
  // 04 00 00 and the exponent 65537 as 01 00 01 00. The 128 modulus bytes are appended next.
  Bytes expected = {PUBLICKEYBLOB, 2,   0,    0,    0x00, 0x24, 0,    0,    'R',  'S',
                    'A',           '1', 0x00, 0x04, 0,    0,    0x01, 0x00, 0x01, 0};
  AppendLe(&expected, n, 128);
  BN_free(n);
  EVP_PKEY_free(pem);

  ScopedContext context;
  ASSERT_TRUE(context.Open(KORVALD_ENHANCED_PROV_W, PROV_RSA_FULL));
  ScopedKey pair;
  ASSERT_TRUE(
      CryptImportKey(context.get(), private_blob.data(), static_cast<DWORD>(private_blob.size()), 0, 0, pair.out()))
      << std::hex << GetLastError();
  EXPECT_EQ(KeyParam(pair.get(), KP_ALGID), CALG_RSA_SIGN);
  // The pair was imported without CRYPT_EXPORTABLE, which restricts the private half alone, so the
  // public blob can still be had.
  EXPECT_EQ(Export(pair.get(), 0, PUBLICKEYBLOB), expected);

  // The pair is now the context's signature key, and signs what its public half verifies.
  ScopedKey user, public_key;
  ASSERT_TRUE(CryptGetUserKey(context.get(), AT_SIGNATURE, user.out()));
  ScopedHash hash;
  // No data is hashed, so the signature covers the digest of empty input. The same hash object
  // serves for signing and verifying.
  ASSERT_TRUE(CryptCreateHash(context.get(), CALG_SHA_256, 0, 0, hash.out()));
  DWORD length = 128;
  Bytes signature(length);
  ASSERT_TRUE(CryptSignHashW(hash.get(), AT_SIGNATURE, nullptr, 0, signature.data(), &length));
  ASSERT_TRUE(
      CryptImportKey(context_.get(), expected.data(), static_cast<DWORD>(expected.size()), 0, 0, public_key.out()));
  EXPECT_TRUE(CryptVerifySignatureW(hash.get(), signature.data(), length, public_key.get(), nullptr, 0));

  Bytes truncated(private_blob.begin(), private_blob.end() - 1);
  Bytes wrong_magic = private_blob;
  // Byte 11 ends the magic at offsets 8 to 11. Changing RSA2 to RSA1 puts the public-key magic
  // into a private-key blob.
  wrong_magic[11] = '1';
  for (const Bytes* blob : {&truncated, &wrong_magic}) {
    ScopedKey key;
    EXPECT_FALSE(CryptImportKey(context.get(), blob->data(), static_cast<DWORD>(blob->size()), 0, 0, key.out()));
    EXPECT_EQ(GetLastError(), NTE_BAD_DATA);
  }
  ScopedKey key;
  // This blob is well formed, but the provider has no RSA, so the algorithm is what gets refused.
  EXPECT_FALSE(CryptImportKey(symmetric_.get(), expected.data(), static_cast<DWORD>(expected.size()), 0, 0, key.out()));
  EXPECT_EQ(GetLastError(), NTE_BAD_ALGID);
}

// A session key of the symmetric provider leaves it in the clear, is encrypted with the
// recipient's public key, and is then exactly what a SIMPLEBLOB under that key carries.
TEST_F(KeyBlobsTest, FallbackWrapIsASimpleBlobOfTheSameForm) {
  ScopedKey session;
  ASSERT_TRUE(CryptGenKey(symmetric_.get(), CALG_3DES, CRYPT_EXPORTABLE, session.out()));
  const Bytes clear = Export(session.get(), 0, SIMPLEBLOB);
  ASSERT_EQ(clear.size(), 12u + 24u);

  const Bytes public_blob = Export(pair_.get(), 0, PUBLICKEYBLOB);
  ScopedKey recipient;
  ASSERT_TRUE(CryptImportKey(context_.get(), public_blob.data(), static_cast<DWORD>(public_blob.size()), 0, 0,
                             recipient.out()));
  DWORD length = 24;
  // With a null buffer the call turns the plaintext length 24 into the ciphertext length 128.
  ASSERT_TRUE(CryptEncrypt(recipient.get(), 0, TRUE, 0, nullptr, &length, 0));
  ASSERT_EQ(length, 128u);
  Bytes wrapped(clear.begin() + 12, clear.end());
  wrapped.resize(length);
  // The size query overwrote length with 128, so the plaintext length has to be set again before
  // encrypting in place.
  length = 24;
  ASSERT_TRUE(CryptEncrypt(recipient.get(), 0, TRUE, 0, wrapped.data(), &length, 128));

  // A hand-written header for CALG_3DES (0x6603) under CALG_RSA_KEYX (0xA400). The CryptEncrypt
  // output follows unreversed, since it already has the byte order a SIMPLEBLOB uses.
  Bytes blob = {SIMPLEBLOB, 2, 0, 0, 0x03, 0x66, 0, 0, 0x00, 0xA4, 0, 0};
  blob.insert(blob.end(), wrapped.begin(), wrapped.end());
  ScopedKey unwrapped;
  ASSERT_TRUE(CryptImportKey(context_.get(), blob.data(), static_cast<DWORD>(blob.size()), pair_.get(), CRYPT_NO_SALT,
                             unwrapped.out()))
      << std::hex << GetLastError();
  const Bytes plain = RandomBytes(77);
  EXPECT_EQ(Encrypt(unwrapped.get(), plain), Encrypt(session.get(), plain));

  // And the private key opens the wrapped bytes to the raw key, as the reader's second path does.
  length = 128;
  ASSERT_TRUE(CryptDecrypt(pair_.get(), 0, TRUE, 0, wrapped.data(), &length));
  EXPECT_EQ(Bytes(wrapped.begin(), wrapped.begin() + length), Bytes(clear.begin() + 12, clear.end()));
}

}  // namespace
