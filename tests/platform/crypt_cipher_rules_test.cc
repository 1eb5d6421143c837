// The rules of CryptEncrypt and CryptDecrypt on session keys that the cipher stages rely on:
// padding on the final call, lengths, ERROR_MORE_DATA, NTE_BAD_DATA, and the restart at the IV;
// and the key parameters each cipher reports.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "crypt_test_support.h"

namespace {

using namespace crypt_test;

// One row of parameters for the cipher tests. The keys are hex text of equal length, and the
// second serves as the wrong key. The block size is in bytes; the tests state their lengths in
// blocks so that the same checks run at 16 and at 8.
struct BlockCipher {
  const char* label;
  ALG_ID algorithm;
  const char* key;
  const char* other_key;
  size_t block;
};

// GoogleTest finds this by argument-dependent lookup and prints the label instead of the raw bytes
// of the struct.
void PrintTo(const BlockCipher& c, std::ostream* out) { *out << c.label; }

const BlockCipher kBlockCiphers[] = {
    {"AES128", CALG_AES_128, "000102030405060708090a0b0c0d0e0f", "0f0e0d0c0b0a09080706050403020100", 16},
    {"DES", CALG_DES, "0123456789abcdef", "fedcba9876543210", 8},
};

// Keys with fixed bytes, imported in the clear into the symmetric provider, so that every
// outcome is reproducible.
class CipherRulesTest : public ::testing::TestWithParam<BlockCipher> {
 protected:
  // GoogleTest builds a new fixture for each test, so a test starts with a freshly imported key
  // and an unused chain. The context must be open before the key can be imported into it.
  void SetUp() override {
    ASSERT_TRUE(context_.Open(KORVALD_SYMMETRIC_PROV_W, PROV_KORVALD_SYMMETRIC)) << std::hex << GetLastError();
    ASSERT_TRUE(ImportClearKey(context_.get(), GetParam().algorithm, FromHex(GetParam().key), &key_));
    block_ = GetParam().block;
  }

  // One whole message, encrypted with a final call.
  Bytes EncryptMessage(HCRYPTKEY key, const Bytes& plain) {
    Bytes buffer = plain;
    // Encryption works in place and padding adds between one byte and a whole block, so one spare
    // block is enough. With AES, 35 bytes get room for 51 and come out as 48.
    buffer.resize(plain.size() + block_);
    // The length goes in as the plaintext size and comes back as the ciphertext size, while the
    // buffer's capacity is passed separately.
    DWORD length = static_cast<DWORD>(plain.size());
    EXPECT_TRUE(CryptEncrypt(key, 0, TRUE, 0, buffer.data(), &length, static_cast<DWORD>(buffer.size())))
        << std::hex << GetLastError();
    buffer.resize(length);
    return buffer;
  }

  // A message of fixed bytes, `blocks` blocks and `extra` bytes long.
  Bytes Message(size_t blocks, size_t extra = 0) {
    Bytes message(blocks * block_ + extra);
    // The bytes run 1, 8, 15 and so on, so neighbouring blocks differ and a swapped or repeated
    // block would show.
    for (size_t i = 0; i < message.size(); ++i) message[i] = static_cast<uint8_t>(i * 7 + 1);
    return message;
  }

  // Members are destroyed in reverse order, so the key goes before the context it was imported
  // into. Keep this order.
  ScopedContext context_;
  ScopedKey key_;
  size_t block_ = 0;
};

TEST_P(CipherRulesTest, FinalCallAddsAWholeBlockToAnExactMultiple) {
  const Bytes cipher = EncryptMessage(key_.get(), Message(2));
  ASSERT_EQ(cipher.size(), 3 * block_);
  // Decrypting without the final flag keeps the pad bytes: a whole block of the value B.
  Bytes buffer = cipher;
  DWORD length = static_cast<DWORD>(buffer.size());
  ASSERT_TRUE(CryptDecrypt(key_.get(), 0, FALSE, 0, buffer.data(), &length));
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 2 * block_), Message(2));
  // The pad is sixteen bytes of 0x10 for AES and eight of 0x08 for DES.
  EXPECT_EQ(Bytes(buffer.begin() + 2 * block_, buffer.end()), Bytes(block_, static_cast<uint8_t>(block_)));
}

// Encrypts one block without the final flag, then ends the message with a call that brings no
// data. The joined output must equal that of a single final call, which holds only if the second
// call continues the chain of the first.
TEST_P(CipherRulesTest, EmptyFinalCallPadsWhatCameBefore) {
  const Bytes one_call = EncryptMessage(key_.get(), Message(1));
  Bytes buffer = Message(1);
  buffer.resize(2 * block_);
  // This is the plaintext length, not the buffer size. A whole block without the final flag gets
  // no padding and keeps its length.
  DWORD length = static_cast<DWORD>(block_);
  ASSERT_TRUE(CryptEncrypt(key_.get(), 0, FALSE, 0, buffer.data(), &length, static_cast<DWORD>(buffer.size())));
  ASSERT_EQ(length, block_);
  length = 0;
  // The output goes behind the first block, and the capacity is what remains there: exactly the
  // one block that the padding fills.
  ASSERT_TRUE(CryptEncrypt(key_.get(), 0, TRUE, 0, buffer.data() + block_, &length, static_cast<DWORD>(block_)));
  ASSERT_EQ(length, block_);
  EXPECT_EQ(buffer, one_call);
  // An empty message is one block of padding.
  EXPECT_EQ(EncryptMessage(key_.get(), Bytes()).size(), block_);
}

TEST_P(CipherRulesTest, MoreDataTellsTheSizeAndChangesNothing) {
  const Bytes plain = Message(2, 3);
  const Bytes reference = EncryptMessage(key_.get(), plain);
  DWORD length = static_cast<DWORD>(plain.size());
  // A null buffer asks for the size alone. With 2 blocks and 3 bytes, AES turns 35 into 48 and DES
  // turns 19 into 24.
  ASSERT_TRUE(CryptEncrypt(key_.get(), 0, TRUE, 0, nullptr, &length, 0));
  EXPECT_EQ(length, 3 * block_);
  Bytes buffer = plain;
  length = static_cast<DWORD>(plain.size());
  // The buffer is just as long as the plaintext and has no room for padding, so the call must
  // refuse, store the needed size and leave the bytes alone.
  EXPECT_FALSE(CryptEncrypt(key_.get(), 0, TRUE, 0, buffer.data(), &length, static_cast<DWORD>(buffer.size())));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
  EXPECT_EQ(length, 3 * block_);
  EXPECT_EQ(buffer, plain);
  // The refused call left the chain where it was.
  EXPECT_EQ(EncryptMessage(key_.get(), plain), reference);
}

TEST_P(CipherRulesTest, LengthsOffTheBlockAreBadData) {
  Bytes buffer = Message(2);
  // One byte over a block, 17 or 9. Without the final flag nothing would pad the odd byte, so
  // encryption takes whole blocks only.
  DWORD length = static_cast<DWORD>(block_ + 1);
  EXPECT_FALSE(CryptEncrypt(key_.get(), 0, FALSE, 0, buffer.data(), &length, static_cast<DWORD>(buffer.size())));
  EXPECT_EQ(GetLastError(), NTE_BAD_DATA);
  for (BOOL final : {FALSE, TRUE}) {
    // Set again in each round, because the call receives the length by pointer and may change it.
    length = static_cast<DWORD>(block_ + 1);
    EXPECT_FALSE(CryptDecrypt(key_.get(), 0, final, 0, buffer.data(), &length));
    EXPECT_EQ(GetLastError(), NTE_BAD_DATA);
  }
  // A final decryption needs the padded last block.
  length = 0;
  EXPECT_FALSE(CryptDecrypt(key_.get(), 0, TRUE, 0, buffer.data(), &length));
  EXPECT_EQ(GetLastError(), NTE_BAD_DATA);
}

TEST_P(CipherRulesTest, DamageOrTheWrongKeyIsBadDataAndTheKeyRecovers) {
  const Bytes plain = Message(3, 5);
  const Bytes cipher = EncryptMessage(key_.get(), plain);
  // The buffer is taken by value, so decrypting in place leaves the caller's ciphertext intact for
  // the next attempt.
  auto decrypt = [&](HCRYPTKEY key, Bytes buffer, Bytes* out) {
    DWORD length = static_cast<DWORD>(buffer.size());
    const bool ok = CryptDecrypt(key, 0, TRUE, 0, buffer.data(), &length) != FALSE;
    buffer.resize(length);
    if (out != nullptr) *out = buffer;
    return ok;
  };
  // A changed bit in the block before the last changes the pad length byte.
  Bytes damaged = cipher;
  // The message fills 4 blocks, and this is the last byte of the third. CBC XORs it into the last
  // byte of the decrypted fourth block, which holds the pad length: 11 becomes 43 for AES and 3
  // becomes 35 for DES, both larger than a block.
  damaged[damaged.size() - block_ - 1] ^= 0x20;
  EXPECT_FALSE(decrypt(key_.get(), damaged, nullptr));
  EXPECT_EQ(GetLastError(), NTE_BAD_DATA);
  damaged = cipher;
  // A change inside the last block scrambles that whole block on decryption, the pad included.
  // Keys and data are fixed, so the outcome is the same in every run.
  damaged.back() ^= 0x01;
  EXPECT_FALSE(decrypt(key_.get(), damaged, nullptr));
  EXPECT_EQ(GetLastError(), NTE_BAD_DATA);

  ScopedKey other;
  ASSERT_TRUE(ImportClearKey(context_.get(), GetParam().algorithm, FromHex(GetParam().other_key), &other));
  EXPECT_FALSE(decrypt(other.get(), cipher, nullptr));
  EXPECT_EQ(GetLastError(), NTE_BAD_DATA);

  Bytes restored;
  // The failed final calls above must not leave the key mid-chain, or the first block would come
  // out wrong here.
  ASSERT_TRUE(decrypt(key_.get(), cipher, &restored)) << std::hex << GetLastError();
  EXPECT_EQ(restored, plain);
}

// The signature is encrypted with the key that has just finished the body.
TEST_P(CipherRulesTest, FinalCallRestartsTheChainAtTheIv) {
  const Bytes iv(block_, 0x5A);
  ASSERT_TRUE(CryptSetKeyParam(key_.get(), KP_IV, iv.data(), 0));
  const Bytes first = EncryptMessage(key_.get(), Message(4, 1));
  // In CBC equal plaintexts give equal ciphertexts only from the same starting vector, so this
  // equality proves the restart.
  EXPECT_EQ(EncryptMessage(key_.get(), Message(4, 1)), first);

  // Setting the IV again mid-chain starts a new chain as well.
  Bytes buffer = Message(1);
  DWORD length = static_cast<DWORD>(block_);
  // Capacity equals length here, since a call without the final flag adds no padding. It leaves
  // the chain in the middle of a message.
  ASSERT_TRUE(CryptEncrypt(key_.get(), 0, FALSE, 0, buffer.data(), &length, length));
  ASSERT_TRUE(CryptSetKeyParam(key_.get(), KP_IV, iv.data(), 0));
  EXPECT_EQ(EncryptMessage(key_.get(), Message(4, 1)), first);

  // Decryption restarts the same way, message after message.
  for (int round = 0; round < 2; ++round) {
    Bytes copy = first;
    length = static_cast<DWORD>(copy.size());
    ASSERT_TRUE(CryptDecrypt(key_.get(), 0, TRUE, 0, copy.data(), &length));
    copy.resize(length);
    EXPECT_EQ(copy, Message(4, 1));
  }
}

// The label becomes part of the test name, so it has to be unique and consist of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Ciphers, CipherRulesTest, ::testing::ValuesIn(kBlockCiphers),
                         [](const auto& info) { return std::string(info.param.label); });

// What a generated key must report for a requested length. DES counts its parity bits, so a
// request for 56 reports 64, and one for 168 with triple DES reports 192. RC2 and CAST5 report the
// requested length as it is.
struct KeyShape {
  const char* label;
  ALG_ID algorithm;
  DWORD requested_bits;  // in CryptGenKey's flags; 0: the provider's default
  DWORD key_bits;        // KP_KEYLEN
  DWORD block_bits;      // KP_BLOCKLEN
};

void PrintTo(const KeyShape& c, std::ostream* out) { *out << c.label; }

const KeyShape kKeyShapes[] = {
    {"DES", CALG_DES, 0, 64, 64},          {"DES56", CALG_DES, 56, 64, 64},
    {"TripleDES", CALG_3DES, 0, 192, 64},  {"TripleDES168", CALG_3DES, 168, 192, 64},
    {"RC2", CALG_RC2, 0, 128, 64},         {"RC2_40", CALG_RC2, 40, 40, 64},
    {"RC2_56", CALG_RC2, 56, 56, 64},      {"CAST5", CALG_CAST5, 0, 128, 64},
    {"CAST5_80", CALG_CAST5, 80, 80, 64},  {"AES128", CALG_AES_128, 128, 128, 128},
    {"AES192", CALG_AES_192, 0, 192, 128}, {"AES256", CALG_AES_256, 0, 256, 128},
};

class KeyShapeTest : public ::testing::TestWithParam<KeyShape> {};

TEST_P(KeyShapeTest, ReportsItsParameters) {
  const KeyShape& c = GetParam();
  ScopedContext context;
  ASSERT_TRUE(context.Open(KORVALD_ENHANCED_PROV_W, PROV_RSA_FULL));
  ScopedKey key;
  // The requested length sits in the upper 16 bits of the flags and the options in the lower ones:
  // 40 bits become 0x280000 before CRYPT_EXPORTABLE is added.
  ASSERT_TRUE(CryptGenKey(context.get(), c.algorithm, (c.requested_bits << 16) | CRYPT_EXPORTABLE, key.out()))
      << std::hex << GetLastError();
  EXPECT_EQ(KeyParam(key.get(), KP_ALGID), c.algorithm);
  EXPECT_EQ(KeyParam(key.get(), KP_KEYLEN), c.key_bits);
  EXPECT_EQ(KeyParam(key.get(), KP_BLOCKLEN), c.block_bits);
  EXPECT_EQ(KeyParam(key.get(), KP_MODE), CRYPT_MODE_CBC);
  EXPECT_EQ(KeyParam(key.get(), KP_PADDING), PKCS5_PADDING);
  // RC2 alone has an effective length, and it starts as the key's length.
  EXPECT_EQ(KeyParam(key.get(), KP_EFFECTIVE_KEYLEN), c.algorithm == CALG_RC2 ? c.key_bits : 0xFFFFFFFFu);
  DWORD size = 0;
  ASSERT_TRUE(CryptGetKeyParam(key.get(), KP_IV, nullptr, &size, 0));
  // The IV is one block long, and the parameter counts bits: 64 / 8 = 8 bytes, 128 / 8 = 16.
  ASSERT_EQ(size, c.block_bits / 8);
  // Filled with 0xFF so that the zeros expected below must come from the call. A new key starts
  // with a zero IV.
  Bytes iv(size, 0xFF);
  ASSERT_TRUE(CryptGetKeyParam(key.get(), KP_IV, iv.data(), &size, 0));
  EXPECT_EQ(iv, Bytes(size, 0));
}

INSTANTIATE_TEST_SUITE_P(Keys, KeyShapeTest, ::testing::ValuesIn(kKeyShapes),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(SessionKeyTest, RefusesLengthsFlagsAndCiphersItDoesNotOffer) {
  ScopedContext context;
  ASSERT_TRUE(context.Open(KORVALD_ENHANCED_PROV_W, PROV_RSA_FULL));
  ScopedKey key;
  // These ciphers are offered, but not at these lengths. The error is NTE_BAD_FLAGS because the
  // length travels in the flags, whereas a cipher that is not offered gives NTE_BAD_ALGID further
  // down.
  const std::pair<ALG_ID, DWORD> bad_lengths[] = {{CALG_AES_128, 192}, {CALG_RC2, 36},   {CALG_RC2, 136},
                                                  {CALG_DES, 40},      {CALG_3DES, 112}, {CALG_CAST5, 132}};
  for (const auto& [algorithm, bits] : bad_lengths) {
    EXPECT_FALSE(CryptGenKey(context.get(), algorithm, bits << 16, key.out())) << algorithm << " " << bits;
    EXPECT_EQ(GetLastError(), NTE_BAD_FLAGS);
  }
  EXPECT_FALSE(CryptGenKey(context.get(), CALG_AES_128, CRYPT_CREATE_SALT, key.out()));  // keys have no salt
  EXPECT_EQ(GetLastError(), NTE_BAD_FLAGS);
  for (const wchar_t* provider : {MS_ENHANCED_PROV_W, KORVALD_ENHANCED_PROV_W}) {
    ASSERT_TRUE(context.Open(provider, PROV_RSA_FULL));
    for (ALG_ID algorithm : {CALG_IDEA, CALG_CAST3, CALG_RC4, CALG_AES}) {
      EXPECT_FALSE(CryptGenKey(context.get(), algorithm, CRYPT_EXPORTABLE, key.out())) << algorithm;
      EXPECT_EQ(GetLastError(), NTE_BAD_ALGID);
    }
  }
}

TEST(SessionKeyTest, DesKeysAreMadeWithOddParity) {
  ScopedContext context;
  ASSERT_TRUE(context.Open(KORVALD_SYMMETRIC_PROV_W, PROV_KORVALD_SYMMETRIC));
  for (ALG_ID algorithm : {CALG_DES, CALG_3DES}) {
    // A random byte has odd parity half of the time, so a single 8-byte key could pass by chance.
    // Eight rounds make that negligible.
    for (int round = 0; round < 8; ++round) {
      ScopedKey key;
      ASSERT_TRUE(CryptGenKey(context.get(), algorithm, CRYPT_EXPORTABLE, key.out()));
      // More than either blob needs. The call lowers the size to the bytes written, which bounds
      // the loop below.
      DWORD size = 64;
      Bytes blob(size);
      ASSERT_TRUE(CryptExportKey(key.get(), 0, SIMPLEBLOB, 0, blob.data(), &size));
      // The key bytes start at 12, after the 8-byte blob header and the 4-byte algorithm id. No
      // wrapping key was given, so they are in the clear.
      for (size_t i = 12; i < size; ++i) EXPECT_EQ(__builtin_popcount(blob[i]) % 2, 1) << algorithm << " " << i;
    }
  }
}

TEST(SessionKeyTest, EffectiveLengthIsPartOfTheRc2Key) {
  ScopedContext context;
  ASSERT_TRUE(context.Open(KORVALD_SYMMETRIC_PROV_W, PROV_KORVALD_SYMMETRIC));
  ScopedKey key;
  ASSERT_TRUE(ImportClearKey(context.get(), CALG_RC2, FromHex("00112233445566778899aabbccddeeff"), &key));
  auto encrypt = [&]() {
    // 8 bytes of plaintext pad to 16. The final flag returns the chain to its start, so results of
    // separate calls can be compared.
    Bytes buffer(16, 0x42);
    DWORD length = 8;
    EXPECT_TRUE(CryptEncrypt(key.get(), 0, TRUE, 0, buffer.data(), &length, 16));
    return buffer;
  };
  const Bytes full = encrypt();
  DWORD bits = 40;
  ASSERT_TRUE(CryptSetKeyParam(key.get(), KP_EFFECTIVE_KEYLEN, reinterpret_cast<const BYTE*>(&bits), 0));
  EXPECT_EQ(KeyParam(key.get(), KP_EFFECTIVE_KEYLEN), 40u);
  // The effective length changes how the cipher uses the key, while the stored key stays 128 bits
  // long.
  EXPECT_EQ(KeyParam(key.get(), KP_KEYLEN), 128u);
  EXPECT_NE(encrypt(), full);
  bits = 128;
  ASSERT_TRUE(CryptSetKeyParam(key.get(), KP_EFFECTIVE_KEYLEN, reinterpret_cast<const BYTE*>(&bits), 0));
  // Restoring 128 brings back the first ciphertext, so lowering the value had not destroyed key
  // material.
  EXPECT_EQ(encrypt(), full);
  // Both 0 and 1025 are refused as data, not as an unknown parameter.
  for (DWORD bad : {0u, 1025u}) {
    EXPECT_FALSE(CryptSetKeyParam(key.get(), KP_EFFECTIVE_KEYLEN, reinterpret_cast<const BYTE*>(&bad), 0));
    EXPECT_EQ(GetLastError(), NTE_BAD_DATA);
  }
}

TEST(SessionKeyTest, ModeAndPaddingAreCbcAndPkcs5Only) {
  ScopedContext context;
  ASSERT_TRUE(context.Open(MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES));
  ScopedKey key;
  ASSERT_TRUE(CryptGenKey(context.get(), CALG_AES_256, 0, key.out()));
  const DWORD cbc = CRYPT_MODE_CBC, ecb = CRYPT_MODE_ECB, zeros = ZERO_PADDING;
  // Setting the mode that is already in force succeeds, so callers may state CBC explicitly.
  EXPECT_TRUE(CryptSetKeyParam(key.get(), KP_MODE, reinterpret_cast<const BYTE*>(&cbc), 0));
  EXPECT_FALSE(CryptSetKeyParam(key.get(), KP_MODE, reinterpret_cast<const BYTE*>(&ecb), 0));
  EXPECT_EQ(GetLastError(), NTE_BAD_DATA);
  EXPECT_FALSE(CryptSetKeyParam(key.get(), KP_PADDING, reinterpret_cast<const BYTE*>(&zeros), 0));
  EXPECT_EQ(GetLastError(), NTE_BAD_DATA);
  // AES has no effective length, so the parameter itself is refused with NTE_BAD_TYPE. The value
  // passed merely supplies a DWORD.
  EXPECT_FALSE(CryptSetKeyParam(key.get(), KP_EFFECTIVE_KEYLEN, reinterpret_cast<const BYTE*>(&cbc), 0));
  EXPECT_EQ(GetLastError(), NTE_BAD_TYPE);
  // The refused ECB request must leave the mode as it was.
  EXPECT_EQ(KeyParam(key.get(), KP_MODE), CRYPT_MODE_CBC);
}

}  // namespace
