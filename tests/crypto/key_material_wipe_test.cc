// Every buffer that held a raw session key, a wrapped key, a digest or a signature is zeroed
// before it goes back to the heap: the probe sees each data block as it is freed.
#include <gtest/gtest.h>

#include "../base/heap_probe.h"
#include "asn1/der_reader.h"
#include "asn1/der_writer.h"
#include "crypto/key_transport.h"
#include "crypto/signature.h"
#include "keys_test_support.h"

namespace kv {
namespace {

using test::Bytes;
using test::ScopedCertificate;
using test::ScopedContext;
using test::ScopedKey;

// The data blocks freed while an operation ran: how many, and how many still held a nonzero byte.
struct Freed {
  int blocks;
  int dirty;
};

template <typename Operation>
Freed Watch(Operation operation) {
  heap_probe::Scope probe;
  operation();
  return {heap_probe::gFreed, heap_probe::gFreedDirty};
}

class KeyMaterialWipeTest : public test::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    StoreCertificate("holder", 1024, "5", AT_KEYEXCHANGE, certificate_);
  }

  ScopedCertificate certificate_;
};

TEST_F(KeyMaterialWipeTest, KeyTransportOnTheFallbackPaths) {
  // CAST5: wrapped through the default provider's public key (the key leaves its provider in the
  // clear), unwrapped through the symmetric provider (the raw key passes through the library).
  ScopedContext symmetric(KORVALD_SYMMETRIC_PROV_W, PROV_KORVALD_SYMMETRIC);
  ScopedKey key;
  ASSERT_TRUE(test::MakeKey(symmetric.get(), CALG_CAST5, 128, test::Sequence(1, 8), key));
  LocalString lines;
  DWORD wrapResult = 1;
  const Freed wrap = Watch([&] {
    wrapResult =
        WrapSessionKey(lines, &certificate_.get()->pCertInfo->SubjectPublicKeyInfo, symmetric.get(), key.get());
  });
  ASSERT_EQ(wrapResult, 0u);
  EXPECT_GT(wrap.blocks, 0);
  EXPECT_EQ(wrap.dirty, 0);

  BinaryData wrapped;
  LocalString text(lines.Get());
  text.RemoveChar(' ');
  text.RemoveChar('\r');
  text.RemoveChar('\n');
  ASSERT_TRUE(wrapped.FromBase64(text.Get()));
  wrapped.Reverse();
  const DekParameters dek{CALG_CAST5, nullptr, 0, 0};
  HCRYPTPROV keyContext = 0;
  HCRYPTKEY unwrapped = 0;
  DWORD unwrapResult = 1;
  const Freed unwrap = Watch([&] {
    unwrapResult = UnwrapSessionKey(certificate_.get(), TRUE, wrapped, dek, nullptr, &keyContext, &unwrapped);
  });
  ASSERT_EQ(unwrapResult, 0u);
  EXPECT_GT(unwrap.blocks, 0);
  EXPECT_EQ(unwrap.dirty, 0);
  CryptDestroyKey(unwrapped);
  CryptReleaseContext(keyContext, 0);
}

TEST_F(KeyMaterialWipeTest, SignatureAndItsEncryptionAndCheck) {
  SigningContext signing(certificate_.get());
  BinaryData digest;
  ASSERT_TRUE(digest.SetLength(20));
  for (uint32_t i = 0; i < 20; ++i) digest.Data()[i] = static_cast<uint8_t>(0xA0 + i);
  BinaryData signature;
  BinaryData encrypted;
  ScopedContext context(kvtest::kAesProviderName, kvtest::kAesProviderType);
  ScopedKey key;
  ASSERT_TRUE(test::MakeKey(context.get(), CALG_AES_128, 128, test::Sequence(0, 16), key));
  ScopedKey publicKey;
  HCRYPTHASH hash = 0;
  ASSERT_TRUE(CryptImportPublicKeyInfo(context.get(), X509_ASN_ENCODING | PKCS_7_ASN_ENCODING,
                                       &certificate_.get()->pCertInfo->SubjectPublicKeyInfo, publicKey.out()));
  ASSERT_TRUE(CryptCreateHash(context.get(), CALG_SHA1, 0, 0, &hash));
  ASSERT_TRUE(CryptSetHashParam(hash, HP_HASHVAL, digest.Data(), 0));
  DWORD results[3] = {1, 1, 1};
  const Freed freed = Watch([&] {
    results[0] = SignDigest(signing, digest, signature);
    results[1] = EncryptSignature(signature, key.get(), encrypted);
    results[2] = VerifyMic(hash, publicKey.get(), encrypted, key.get());
  });
  CryptDestroyHash(hash);
  EXPECT_EQ(results[0], 0u);
  EXPECT_EQ(results[1], 0u);
  EXPECT_EQ(results[2], 0u);
  EXPECT_GT(freed.blocks, 0);
  EXPECT_EQ(freed.dirty, 0);
}

TEST(KeyMaterialWipe, TheDerCodecWipesItsBuffers) {
  const Bytes iv = test::Sequence(0x51, 8);
  BinaryData der;
  int results[5] = {};
  const Freed freed = Watch([&] {
    {
      DerWriter writer;
      results[0] = writer.OpenSequence();
      results[1] = writer.WriteOctetString(iv.data(), 8);
      results[2] = writer.CloseSequence();
      results[3] = writer.TakeBytes(der);
    }
    DerReader reader(der.Data(), der.Length());
    uint32_t length = 0;
    results[4] = reader.ReadSequenceHeader(length);
  });
  EXPECT_EQ(results[2], 12);
  EXPECT_EQ(results[4], 0);
  EXPECT_GE(freed.blocks, 2);
  EXPECT_EQ(freed.dirty, 0);
}

}  // namespace
}  // namespace kv
