// The CryptoAPI stand-in against an independent implementation, the openssl command-line tool:
// session-key ciphers, SIMPLEBLOB key transport, RSA encryption and signatures.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "crypt_test_support.h"

namespace {

using namespace crypt_test;

// One RSA key pair and certificate for the whole program, made by the openssl tool.
class OpenSslCrossTest : public ::testing::Test {
 protected:
  // googletest calls this before the first test of a suite. The derived fixtures inherit it, so
  // each suite makes its own folder, key and certificate, and its tests share them.
  static void SetUpTestSuite() {
    folder_ = new TempDir;
    std::string output;
    ASSERT_FALSE(folder_->path().empty());
    // The -nodes option leaves the private key unencrypted, so later commands can read it without
    // a passphrase. The 2048-bit size is what makes wrapped keys and RSA ciphertexts 256 bytes
    // long below.
    ASSERT_EQ(RunCommand("openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=cross -days 2 -keyout " +
                             Path("key.pem") + " -out " + Path("cert.pem"),
                         &output),
              0)
        << output;
    // The bare public key is written too, because the verify and -pubin commands below take that
    // rather than the certificate.
    ASSERT_EQ(RunCommand("openssl pkey -in " + Path("key.pem") + " -pubout -out " + Path("pub.pem"), &output), 0)
        << output;
  }
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
  }
  // Valid between suite setup and teardown, while folder_ points to a folder.
  static std::string Path(const std::string& name) { return folder_->File(name); }

  // The certificate's public key imported into a context.
  static void ImportCertificateKey(HCRYPTPROV context, ScopedKey* key) {
    PublicKeyInfo info;
    ASSERT_TRUE(ReadCertificatePublicKey(Path("cert.pem"), &info));
    ASSERT_TRUE(CryptImportPublicKeyInfo(context, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, &info.info, key->out()))
        << std::hex << GetLastError();
  }

  // The openssl private key as the context's key pair for key exchange.
  static void ImportPrivateKey(HCRYPTPROV context, ScopedKey* key) {
    // The PEM key is needed just until the blob is built; the blob holds its own bytes, so the key
    // can be freed before the import.
    EVP_PKEY* pem = ReadPrivateKeyPem(Path("key.pem"));
    ASSERT_NE(pem, nullptr);
    // CALG_RSA_KEYX puts the pair into the AT_KEYEXCHANGE slot, which the signature test later
    // names when signing.
    const Bytes blob = PrivateKeyBlob(pem, CALG_RSA_KEYX);
    EVP_PKEY_free(pem);
    ASSERT_TRUE(CryptImportKey(context, blob.data(), static_cast<DWORD>(blob.size()), 0, 0, key->out()))
        << std::hex << GetLastError();
  }

  static TempDir* folder_;
};

TempDir* OpenSslCrossTest::folder_ = nullptr;

// One row drives both sides: the algorithm, key length and provider for CryptoAPI, and the cipher
// name for the openssl tool. The label names the test and its temporary files, so it must be
// unique and made of letters, digits and underscores.
struct CipherCase {
  const char* label;
  ALG_ID algorithm;
  DWORD key_bits;  // 0: the provider's default
  const wchar_t* provider;
  const char* openssl_cipher;
  bool legacy;  // the openssl tool needs its legacy provider for it
};

// googletest finds this overload by argument lookup and prints the label instead of the bytes of
// the struct.
void PrintTo(const CipherCase& c, std::ostream* out) { *out << c.label; }

// RC2 appears with three key lengths, since each is a separate cipher to the tool; the 128-bit row
// relies on the provider's default.
const CipherCase kCiphers[] = {
    {"DES", CALG_DES, 0, MS_ENHANCED_PROV_W, "des-cbc", true},
    {"TripleDES", CALG_3DES, 0, MS_ENHANCED_PROV_W, "des-ede3-cbc", false},
    {"RC2_40", CALG_RC2, 40, MS_ENHANCED_PROV_W, "rc2-40-cbc", true},
    {"RC2_64", CALG_RC2, 64, MS_ENHANCED_PROV_W, "rc2-64-cbc", true},
    {"RC2_128", CALG_RC2, 0, MS_ENHANCED_PROV_W, "rc2-cbc", true},
    {"CAST5", CALG_CAST5, 128, KORVALD_ENHANCED_PROV_W, "cast5-cbc", true},
    {"AES128", CALG_AES_128, 0, MS_ENH_RSA_AES_PROV_W, "aes-128-cbc", false},
    {"AES192", CALG_AES_192, 0, MS_ENH_RSA_AES_PROV_W, "aes-192-cbc", false},
    {"AES256", CALG_AES_256, 0, MS_ENH_RSA_AES_PROV_W, "aes-256-cbc", false},
};

class CipherCrossTest : public OpenSslCrossTest, public ::testing::WithParamInterface<CipherCase> {};

// The session key travels as a SIMPLEBLOB that openssl unwraps; the body it encrypts in uneven
// pieces is what `openssl enc` makes of the same bytes, and decrypts back in other pieces.
TEST_P(CipherCrossTest, SimpleBlobUnwrapsAndBodyMatchesOpenSslEnc) {
  const CipherCase& c = GetParam();
  // Naming a provider explicitly stops openssl from loading the default one by itself, so both are
  // listed.
  const std::string legacy = c.legacy ? " -provider legacy -provider default" : "";
  ScopedContext context;
  // The provider type must match the provider name. Building a wstring compares the text rather
  // than the two pointers.
  const bool aes = std::wstring(c.provider) == MS_ENH_RSA_AES_PROV_W;
  ASSERT_TRUE(context.Open(c.provider, aes ? PROV_RSA_AES : PROV_RSA_FULL)) << std::hex << GetLastError();
  // The length goes into the upper 16 bits, 40 becoming 0x00280000, while zero leaves the default.
  // Without CRYPT_EXPORTABLE the session key could not be exported below.
  DWORD flags = (c.key_bits << 16) | CRYPT_EXPORTABLE;
  // A 40-bit key may otherwise be given a salt, and would then encrypt differently from the five
  // raw bytes handed to openssl.
  if (c.algorithm == CALG_RC2 && c.key_bits == 40) flags |= CRYPT_NO_SALT;
  ScopedKey key;
  ASSERT_TRUE(CryptGenKey(context.get(), c.algorithm, flags, key.out())) << std::hex << GetLastError();
  // KP_BLOCKLEN is in bits: 64 gives 8 bytes for DES, 128 gives 16 for AES.
  const size_t block = KeyParam(key.get(), KP_BLOCKLEN) / 8;
  const Bytes iv = RandomBytes(block);
  ASSERT_TRUE(CryptSetKeyParam(key.get(), KP_IV, iv.data(), 0));

  ScopedKey exchange;
  ImportCertificateKey(context.get(), &exchange);
  DWORD blob_size = 0;
  ASSERT_TRUE(CryptExportKey(key.get(), exchange.get(), SIMPLEBLOB, 0, nullptr, &blob_size));
  Bytes blob(blob_size);
  ASSERT_TRUE(CryptExportKey(key.get(), exchange.get(), SIMPLEBLOB, 0, blob.data(), &blob_size));
  // The 12 bytes of header and exchange ALG_ID are followed by one RSA block of 2048 / 8 = 256
  // bytes.
  ASSERT_EQ(blob_size, 12u + 256u);
  const Bytes header(blob.begin(), blob.begin() + 12);
  EXPECT_EQ(header, (Bytes{0x01, 0x02, 0x00, 0x00, static_cast<uint8_t>(c.algorithm),
                           static_cast<uint8_t>(c.algorithm >> 8), 0x00, 0x00, 0x00, 0xA4, 0x00, 0x00}));

  // CryptoAPI stores RSA results least significant byte first and openssl expects the opposite, so
  // the wrapped part is reversed without its 12-byte header.
  WriteFile(Path(std::string(c.label) + ".wrapped"), Reversed(Bytes(blob.begin() + 12, blob.end())));
  std::string output;
  ASSERT_EQ(RunCommand("openssl pkeyutl -decrypt -inkey " + Path("key.pem") + " -in " +
                           Path(std::string(c.label) + ".wrapped") + " -out " + Path(std::string(c.label) + ".key"),
                       &output),
            0)
      << output;
  const Bytes raw = ReadFile(Path(std::string(c.label) + ".key"));
  // KP_KEYLEN counts parity bits, so DES has 64 here and 3DES 192, matching the 8 and 24 bytes
  // that were unwrapped.
  ASSERT_EQ(raw.size() * 8, KeyParam(key.get(), KP_KEYLEN));

  // These 1557 bytes fill no whole number of blocks, so padding is exercised: 3 bytes with 8-byte
  // blocks, making 1560, and 11 with 16-byte blocks, making 1568.
  const Bytes plain = RandomBytes(16 * 97 + 5);
  Bytes cipher;
  ASSERT_TRUE(EncryptInPieces(key.get(), plain, {1, 3, 2, 7}, block, &cipher)) << std::hex << GetLastError();
  WriteFile(Path(std::string(c.label) + ".plain"), plain);
  // Passing the key with -K skips password derivation, so the output has no salt header and can be
  // compared byte for byte.
  ASSERT_EQ(
      RunCommand("openssl enc -" + std::string(c.openssl_cipher) + legacy + " -K " + Hex(raw) + " -iv " + Hex(iv) +
                     " -in " + Path(std::string(c.label) + ".plain") + " -out " + Path(std::string(c.label) + ".enc"),
                 &output),
      0)
      << output;
  // Unlike RSA results, block cipher output has the same byte order on both sides and is not
  // reversed.
  EXPECT_EQ(cipher, ReadFile(Path(std::string(c.label) + ".enc")));

  Bytes decrypted;
  // The IV is not set again: finishing the encryption returns the key to it, so decryption starts
  // from the same state.
  ASSERT_TRUE(DecryptInPieces(key.get(), cipher, {2, 5, 1}, block, &decrypted)) << std::hex << GetLastError();
  EXPECT_EQ(decrypted, plain);
}

INSTANTIATE_TEST_SUITE_P(Ciphers, CipherCrossTest, ::testing::ValuesIn(kCiphers),
                         [](const auto& info) { return std::string(info.param.label); });

// Public-key encryption, as the key-transport fallback uses it, in both directions.
TEST_F(OpenSslCrossTest, RsaEncryptionMatchesPkeyutl) {
  ScopedContext context;
  ASSERT_TRUE(context.Open(MS_ENHANCED_PROV_W, PROV_RSA_FULL));
  ScopedKey public_key, pair;
  ImportCertificateKey(context.get(), &public_key);
  ImportPrivateKey(context.get(), &pair);

  const Bytes secret = RandomBytes(24);
  Bytes buffer = secret;
  // Encryption is done in place and yields 256 bytes, so the buffer grows first while length still
  // says that 24 bytes are plaintext.
  buffer.resize(256);
  DWORD length = static_cast<DWORD>(secret.size());
  ASSERT_TRUE(CryptEncrypt(public_key.get(), 0, TRUE, 0, buffer.data(), &length, static_cast<DWORD>(buffer.size())));
  ASSERT_EQ(length, 256u);
  WriteFile(Path("rsa.enc"), Reversed(buffer));
  std::string output;
  ASSERT_EQ(RunCommand("openssl pkeyutl -decrypt -inkey " + Path("key.pem") + " -in " + Path("rsa.enc") + " -out " +
                           Path("rsa.dec"),
                       &output),
            0)
      << output;
  // The encryption padding is random, so two ciphertexts of one secret differ. Each direction is
  // therefore judged by decrypting on the other side.
  EXPECT_EQ(ReadFile(Path("rsa.dec")), secret);

  WriteFile(Path("rsa.plain"), secret);
  ASSERT_EQ(RunCommand("openssl pkeyutl -encrypt -pubin -inkey " + Path("pub.pem") + " -in " + Path("rsa.plain") +
                           " -out " + Path("rsa.openssl"),
                       &output),
            0)
      << output;
  Bytes wrapped = Reversed(ReadFile(Path("rsa.openssl")));
  // On input length is the ciphertext size, 256; the call replaces it with the 24 bytes left after
  // the padding is removed.
  length = static_cast<DWORD>(wrapped.size());
  ASSERT_TRUE(CryptDecrypt(pair.get(), 0, TRUE, 0, wrapped.data(), &length)) << std::hex << GetLastError();
  wrapped.resize(length);
  EXPECT_EQ(wrapped, secret);
}

// The digest name serves as the openssl option, as the prefix of the file names and as the test
// name, so it has to suit all three.
struct DigestCase {
  ALG_ID algorithm;
  const char* openssl_digest;
};

void PrintTo(const DigestCase& c, std::ostream* out) { *out << c.openssl_digest; }

class SignatureCrossTest : public OpenSslCrossTest, public ::testing::WithParamInterface<DigestCase> {};

TEST_P(SignatureCrossTest, SignaturesVerifyBothWays) {
  const DigestCase& c = GetParam();
  const std::string name = c.openssl_digest;
  const Bytes data = RandomBytes(3000);
  WriteFile(Path(name + ".data"), data);
  ScopedContext context;
  ASSERT_TRUE(context.Open(MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES));
  ScopedKey pair, public_key;
  ImportPrivateKey(context.get(), &pair);
  ImportCertificateKey(context.get(), &public_key);

  // Ours, reversed, for openssl.
  ScopedHash hash;
  ASSERT_TRUE(CryptCreateHash(context.get(), c.algorithm, 0, 0, hash.out()));
  // Signing side hashes 1000 and then 2000 bytes, the verifying side all 3000 at once, so
  // splitting the input must not alter the digest.
  ASSERT_TRUE(CryptHashData(hash.get(), data.data(), 1000, 0));
  ASSERT_TRUE(CryptHashData(hash.get(), data.data() + 1000, 2000, 0));
  DWORD length = 0;
  // The size query must leave the hash usable, because the same object is signed right after it.
  ASSERT_TRUE(CryptSignHashW(hash.get(), AT_KEYEXCHANGE, nullptr, 0, nullptr, &length));
  Bytes signature(length);
  ASSERT_TRUE(CryptSignHashW(hash.get(), AT_KEYEXCHANGE, nullptr, 0, signature.data(), &length))
      << std::hex << GetLastError();
  WriteFile(Path(name + ".ours"), Reversed(signature));
  std::string output;
  // A failure here does not end the test, since the opposite direction below needs none of this
  // result.
  EXPECT_EQ(RunCommand("openssl dgst -" + name + " -verify " + Path("pub.pem") + " -signature " + Path(name + ".ours") +
                           " " + Path(name + ".data"),
                       &output),
            0)
      << output;

  // Openssl's, reversed, for us.
  ASSERT_EQ(RunCommand("openssl dgst -" + name + " -sign " + Path("key.pem") + " -out " + Path(name + ".theirs") + " " +
                           Path(name + ".data"),
                       &output),
            0)
      << output;
  Bytes theirs = Reversed(ReadFile(Path(name + ".theirs")));
  ScopedHash check;
  ASSERT_TRUE(CryptCreateHash(context.get(), c.algorithm, 0, 0, check.out()));
  ASSERT_TRUE(CryptHashData(check.get(), data.data(), static_cast<DWORD>(data.size()), 0));
  EXPECT_TRUE(CryptVerifySignatureW(check.get(), theirs.data(), static_cast<DWORD>(theirs.size()), public_key.get(),
                                    nullptr, 0))
      << std::hex << GetLastError();
  // After the reversal byte 0 is the least significant, so flipping its low bit changes the
  // signature's value by one and keeps its length. The hash has already been used for one
  // verification and must serve for this second one.
  theirs[0] ^= 1;
  EXPECT_FALSE(CryptVerifySignatureW(check.get(), theirs.data(), static_cast<DWORD>(theirs.size()), public_key.get(),
                                     nullptr, 0));
  EXPECT_EQ(GetLastError(), NTE_BAD_SIGNATURE);
}

// Not MD4: OpenSSL 3.0 puts 1.2.840.113549.2.3 instead of MD4's OID into its DigestInfo.
INSTANTIATE_TEST_SUITE_P(Digests, SignatureCrossTest,
                         ::testing::Values(DigestCase{CALG_SHA1, "sha1"}, DigestCase{CALG_MD5, "md5"},
                                           DigestCase{CALG_SHA_256, "sha256"}),
                         [](const auto& info) { return std::string(info.param.openssl_digest); });

}  // namespace
