// Hashes and signatures of the CryptoAPI stand-in: known digests, the hash's states and
// parameters, signing a value set with HP_HASHVAL, and refused signatures.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "crypt_test_support.h"

namespace {

using namespace crypt_test;

// One hash algorithm with its digest of "abc" as lower-case hex. The test also derives the
// expected size from this text, at two digits per byte, and then signs the same hash, so a row
// covers hashing, signing and verifying.
struct KnownDigest {
  const char* label;
  ALG_ID algorithm;
  const char* abc;  // the digest of "abc"
};

void PrintTo(const KnownDigest& c, std::ostream* out) { *out << c.label; }

const KnownDigest kDigests[] = {
    {"MD2", CALG_MD2, "da853b0d3f88d99b30283a69e6ded6bb"},
    {"MD4", CALG_MD4, "a448017aaf21d8525fc10ae87aa6729d"},
    {"MD5", CALG_MD5, "900150983cd24fb0d6963f7d28e17f72"},
    {"SHA1", CALG_SHA1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {"SHA256", CALG_SHA_256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
};

// One signature key pair for the program; CryptGenKey makes it in a verification context.
class HashSignTest : public ::testing::Test {
 protected:
  // Sets up the two sides of a signature in separate contexts: context_ holds the key pair and
  // signs, while verifier_ receives just the public key, under another provider. The pair must
  // exist before its public half can be exported, and verifier_ must be open before the import.
  void SetUp() override {
    ASSERT_TRUE(context_.Open(MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES)) << std::hex << GetLastError();
    // The key length goes into the upper 16 bits of the flags. A modulus of 1024 bits makes
    // signatures of 128 bytes, the size that the tests expect.
    ASSERT_TRUE(CryptGenKey(context_.get(), AT_SIGNATURE, 1024u << 16, pair_.out())) << std::hex << GetLastError();
    // The public half travels as a PUBLICKEYBLOB, as a verifier would receive it.
    DWORD size = 0;
    // The first call, with a null buffer, yields the size, and the second fills a blob of that
    // size.
    ASSERT_TRUE(CryptExportKey(pair_.get(), 0, PUBLICKEYBLOB, 0, nullptr, &size));
    Bytes blob(size);
    ASSERT_TRUE(CryptExportKey(pair_.get(), 0, PUBLICKEYBLOB, 0, blob.data(), &size));
    ASSERT_TRUE(verifier_.Open(KORVALD_ENHANCED_PROV_W, PROV_RSA_FULL));
    ASSERT_TRUE(CryptImportKey(verifier_.get(), blob.data(), size, 0, 0, public_key_.out()))
        << std::hex << GetLastError();
  }

  // Asks for the length with a null buffer, then signs into a buffer of that size. Failure of
  // either call gives an empty result, so callers check the size or emptiness and read
  // GetLastError for the cause.
  Bytes Sign(HCRYPTHASH hash) {
    DWORD length = 0;
    Bytes signature;
    if (!CryptSignHashW(hash, AT_SIGNATURE, nullptr, 0, nullptr, &length)) return signature;
    signature.resize(length);
    if (!CryptSignHashW(hash, AT_SIGNATURE, nullptr, 0, signature.data(), &length)) signature.clear();
    return signature;
  }

  // Hashes the data anew in the verifying context and checks the signature against that hash.
  // False can also mean that the hash was not created, so tests of a bad signature check for
  // NTE_BAD_SIGNATURE as well.
  bool Verify(ALG_ID algorithm, const std::string& data, const Bytes& signature) {
    ScopedHash hash;
    if (!CryptCreateHash(verifier_.get(), algorithm, 0, 0, hash.out())) return false;
    CryptHashData(hash.get(), reinterpret_cast<const BYTE*>(data.data()), static_cast<DWORD>(data.size()), 0);
    return CryptVerifySignatureW(hash.get(), signature.data(), static_cast<DWORD>(signature.size()), public_key_.get(),
                                 nullptr, 0) != FALSE;
  }

  ScopedContext context_, verifier_;
  ScopedKey pair_, public_key_;
};

// Joins the key setup of HashSignTest to a digest parameter, so the tests without parameters can
// share the same fixture.
class KnownDigestTest : public HashSignTest, public ::testing::WithParamInterface<KnownDigest> {};

TEST_P(KnownDigestTest, DigestsInPiecesAndSignaturesVerify) {
  const KnownDigest& c = GetParam();
  ScopedHash hash;
  ASSERT_TRUE(CryptCreateHash(context_.get(), c.algorithm, 0, 0, hash.out())) << std::hex << GetLastError();
  ASSERT_TRUE(CryptHashData(hash.get(), reinterpret_cast<const BYTE*>("a"), 1, 0));
  // Feeding "a" and then "bc" must give the digest of "abc", so the hash has to carry its state
  // between calls.
  ASSERT_TRUE(CryptHashData(hash.get(), reinterpret_cast<const BYTE*>("bc"), 2, 0));
  // Two hex digits stand for one byte: the 40 digits of SHA-1 give 20.
  const size_t size = std::string(c.abc).size() / 2;
  // The length tells the call how much room there is and receives the size written. Both
  // parameters read into value are 4 bytes, so it can be used again.
  DWORD value = 0, length = sizeof value;
  ASSERT_TRUE(CryptGetHashParam(hash.get(), HP_HASHSIZE, reinterpret_cast<BYTE*>(&value), &length, 0));
  EXPECT_EQ(value, size);
  ASSERT_TRUE(CryptGetHashParam(hash.get(), HP_ALGID, reinterpret_cast<BYTE*>(&value), &length, 0));
  EXPECT_EQ(value, c.algorithm);
  length = 0;
  ASSERT_TRUE(CryptGetHashParam(hash.get(), HP_HASHVAL, nullptr, &length, 0));
  ASSERT_EQ(length, size);
  Bytes digest(length);
  ASSERT_TRUE(CryptGetHashParam(hash.get(), HP_HASHVAL, digest.data(), &length, 0));
  EXPECT_EQ(Hex(digest), c.abc);

  // Reading the value has already ended the hash, yet it can still be signed.
  const Bytes signature = Sign(hash.get());
  ASSERT_EQ(signature.size(), 128u) << std::hex << GetLastError();
  EXPECT_TRUE(Verify(c.algorithm, "abc", signature)) << std::hex << GetLastError();
  // One changed letter gives another digest, and the refusal must be reported as a bad signature,
  // not some other error.
  EXPECT_FALSE(Verify(c.algorithm, "abd", signature));
  EXPECT_EQ(GetLastError(), NTE_BAD_SIGNATURE);
}

INSTANTIATE_TEST_SUITE_P(Digests, KnownDigestTest, ::testing::ValuesIn(kDigests),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(HashSignTest, ValueEndsTheHashAndStaysTheSame) {
  ScopedHash hash;
  ASSERT_TRUE(CryptCreateHash(context_.get(), CALG_SHA1, 0, 0, hash.out()));
  ASSERT_TRUE(CryptHashData(hash.get(), reinterpret_cast<const BYTE*>("abc"), 3, 0));
  Bytes first(20), second(20), small(19);
  // One byte short of the 20 that SHA-1 needs.
  DWORD length = 19;
  EXPECT_FALSE(CryptGetHashParam(hash.get(), HP_HASHVAL, small.data(), &length, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
  EXPECT_EQ(length, 20u);
  // Neither the size query nor the short buffer ended the hash.
  ASSERT_TRUE(CryptHashData(hash.get(), reinterpret_cast<const BYTE*>("d"), 1, 0));
  // length still holds the 20 stored by the refused call, which is the capacity of this buffer.
  ASSERT_TRUE(CryptGetHashParam(hash.get(), HP_HASHVAL, first.data(), &length, 0));
  EXPECT_EQ(Hex(first), "81fe8bfe87576c3ecb22426f8e57847382917acf");  // SHA-1 of "abcd"
  // Once the value has been handed out, more data would contradict it, so the hash refuses to go
  // on.
  EXPECT_FALSE(CryptHashData(hash.get(), reinterpret_cast<const BYTE*>("e"), 1, 0));
  EXPECT_EQ(GetLastError(), NTE_BAD_HASH_STATE);
  // The finished value can be read again and must not be computed afresh from a changed state.
  ASSERT_TRUE(CryptGetHashParam(hash.get(), HP_HASHVAL, second.data(), &length, 0));
  EXPECT_EQ(first, second);
}

// The signer signs a digest computed elsewhere by setting it as the hash's value.
TEST_F(HashSignTest, SetValueSignsLikeTheComputedHash) {
  ScopedHash computed, set;
  ASSERT_TRUE(CryptCreateHash(context_.get(), CALG_SHA1, 0, 0, computed.out()));
  ASSERT_TRUE(CryptHashData(computed.get(), reinterpret_cast<const BYTE*>("abc"), 3, 0));
  const Bytes digest = FromHex("a9993e364706816aba3e25717850c26c9cd0d89d");
  ASSERT_TRUE(CryptCreateHash(context_.get(), CALG_SHA1, 0, 0, set.out()));
  // This hash gets no data; the digest takes the place of hashing.
  ASSERT_TRUE(CryptSetHashParam(set.get(), HP_HASHVAL, digest.data(), 0));
  const Bytes from_set = Sign(set.get());
  ASSERT_FALSE(from_set.empty());
  // The two signatures can be compared byte by byte because the scheme adds no random part: the
  // same key, algorithm and digest give the same signature.
  EXPECT_EQ(from_set, Sign(computed.get()));
  EXPECT_TRUE(Verify(CALG_SHA1, "abc", from_set));
}

TEST_F(HashSignTest, SignatureSizeProtocolAndMissingKey) {
  ScopedHash hash;
  ASSERT_TRUE(CryptCreateHash(context_.get(), CALG_SHA1, 0, 0, hash.out()));
  // One byte less than a signature of the 1024-bit key.
  Bytes signature(127);
  DWORD length = 127;
  EXPECT_FALSE(CryptSignHashW(hash.get(), AT_SIGNATURE, nullptr, 0, signature.data(), &length));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
  EXPECT_EQ(length, 128u);
  // The context holds no exchange pair.
  EXPECT_FALSE(CryptSignHashW(hash.get(), AT_KEYEXCHANGE, nullptr, 0, nullptr, &length));
  EXPECT_EQ(GetLastError(), NTE_NO_KEY);

  // The hash received no data, so this signs the digest of the empty string, and the checks below
  // pass "" to Verify. It also shows that the refused calls left the hash usable.
  const Bytes good = Sign(hash.get());
  ASSERT_EQ(good.size(), 128u);
  EXPECT_TRUE(Verify(CALG_SHA1, "", good));
  // A signature must have the full length of the modulus, so dropping one byte is enough for a
  // refusal.
  Bytes short_one(good.begin(), good.end() - 1);
  EXPECT_FALSE(Verify(CALG_SHA1, "", short_one));
  EXPECT_EQ(GetLastError(), NTE_BAD_SIGNATURE);
  EXPECT_FALSE(Verify(CALG_MD5, "", good));  // the DigestInfo names the algorithm
  EXPECT_EQ(GetLastError(), NTE_BAD_SIGNATURE);
}

TEST_F(HashSignTest, UnknownDigestsAndKeyedHashesAreRefused) {
  ScopedHash hash;
  // A keyed hash created without a key, a cipher and a made-up id: none can serve as a plain
  // digest here.
  for (ALG_ID algorithm : {CALG_HMAC, CALG_AES_128, static_cast<ALG_ID>(1000)}) {
    EXPECT_FALSE(CryptCreateHash(context_.get(), algorithm, 0, 0, hash.out())) << algorithm;
    EXPECT_EQ(GetLastError(), NTE_BAD_ALGID) << algorithm;
  }
  // SHA-512 only the AES provider has.
  EXPECT_FALSE(CryptCreateHash(verifier_.get(), CALG_SHA_512, 0, 0, hash.out()));
  EXPECT_EQ(GetLastError(), NTE_BAD_ALGID);
}

TEST_F(HashSignTest, RsaKeyParameters) {
  EXPECT_EQ(KeyParam(pair_.get(), KP_ALGID), CALG_RSA_SIGN);
  EXPECT_EQ(KeyParam(public_key_.get(), KP_KEYLEN), 1024u);
  // For RSA the block length is the modulus length in bits, not the byte count of a signature.
  EXPECT_EQ(KeyParam(public_key_.get(), KP_BLOCKLEN), 1024u);
  DWORD size = 0;
  // An RSA key has no IV, so even the size query fails with NTE_BAD_TYPE.
  EXPECT_FALSE(CryptGetKeyParam(public_key_.get(), KP_IV, nullptr, &size, 0));
  EXPECT_EQ(GetLastError(), NTE_BAD_TYPE);
  // Key pairs do not leave the provider.
  EXPECT_FALSE(CryptExportKey(pair_.get(), 0, PRIVATEKEYBLOB, 0, nullptr, &size));
  // SetUp made the pair without CRYPT_EXPORTABLE. The refusal comes at the size query, before a
  // buffer is involved.
  EXPECT_EQ(GetLastError(), NTE_BAD_KEY_STATE);
}

}  // namespace
