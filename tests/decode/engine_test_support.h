// Shared pieces of the synchronous extraction tests: identities in the program's own store
// (encode_test_support.h), and file headers and bodies made here with OpenSSL and zlib, as the
// writer lays them out, for the decryptor to read from a temporary file.
#ifndef KVARCHIV_TESTS_DECODE_ENGINE_TEST_SUPPORT_H_
#define KVARCHIV_TESTS_DECODE_ENGINE_TEST_SUPPORT_H_

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <zlib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "../integration/encode_test_support.h"
#include "format/file_header.h"
#include "format/parse_file_header.h"
#include "../support/anonymous_file.h"

namespace kvtest {

// ---- OpenSSL's side. ----------------------------------------------------------------------------

inline EVP_PKEY* PrivateKeyOf(const Identity& id) {
  BIO* bio = BIO_new_file(id.keyPath().c_str(), "r");
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  return key;
}

// RSASSA-PKCS1-v1_5 signature of data with the identity's key, big-endian as the header stores it.
inline std::string Sign(const Identity& id, const std::string& data, const EVP_MD* md = EVP_sha1()) {
  EVP_PKEY* key = PrivateKeyOf(id);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  std::string signature(EVP_PKEY_get_size(key), '\0');
  size_t n = signature.size();
  EXPECT_EQ(EVP_DigestSignInit(ctx, nullptr, md, nullptr, key), 1);
  EXPECT_EQ(EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(signature.data()), &n,
                           reinterpret_cast<const unsigned char*>(data.data()), data.size()),
            1);
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  signature.resize(n);
  return signature;
}

// RSA PKCS #1 v1.5 encryption under the identity's public key, big-endian.
inline std::string Wrap(const Identity& id, const std::string& key) {
  EVP_PKEY* pkey = PrivateKeyOf(id);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(pkey, nullptr);
  std::string out(EVP_PKEY_get_size(pkey), '\0');
  size_t n = out.size();
  EXPECT_EQ(EVP_PKEY_encrypt_init(ctx), 1);
  EXPECT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING), 1);
  EXPECT_EQ(EVP_PKEY_encrypt(ctx, reinterpret_cast<unsigned char*>(out.data()), &n,
                             reinterpret_cast<const unsigned char*>(key.data()), key.size()),
            1);
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(pkey);
  out.resize(n);
  return out;
}

// AES-128-CBC with PKCS #5 padding.
inline std::string AesEncrypt(const std::string& key, const std::string& iv, const std::string& data) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  std::string out(data.size() + 32, '\0');
  int n = 0, m = 0;
  EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                     reinterpret_cast<const unsigned char*>(iv.data()));
  EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n,
                    reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
  EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + n, &m);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(n + m);
  return out;
}

inline std::string Compress(const std::string& data) {
  uLongf n = compressBound(data.size());
  std::string out(n, '\0');
  EXPECT_EQ(
      compress2(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(data.data()), data.size(), 3),
      Z_OK);
  out.resize(n);
  return out;
}

inline std::string RandomBytes(size_t n) {
  std::string out(n, '\0');
  RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n));
  return out;
}

inline std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) out += std::string(1, kDigits[c >> 4]) + kDigits[c & 15];
  return out;
}

// ---- Headers and bodies. -------------------------------------------------------------------------

// The value lines of a text: a space, at most 64 characters and CR LF each.
inline std::string ValueLines(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); i += 64) out += " " + text.substr(i, 64) + "\r\n";
  return out;
}

// One file as the writer protects it, with its header block and body.
struct ProtectedFile {
  std::string header;  // through "[KORVALD HEADER END]" and its line end
  std::string body;    // raw bytes, or Base64 without line ends when armoured
  bool armoured = false;
  bool compressed = false;
};

// The body's stored form: Base64 in lines of 64 when armoured (the last line without line end).
inline std::string StoredBody(const ProtectedFile& f) {
  if (!f.armoured) return f.body;
  std::string out;
  for (size_t i = 0; i < f.body.size(); i += 64) {
    out += f.body.substr(i, 64);
    if (i + 64 < f.body.size()) out += "\r\n";
  }
  return out;
}

// A signed-only file of content, signed by signer with the MIC-Info hash name given.
inline ProtectedFile SignedOnly(const Identity& signer, const std::string& content, bool compress, bool armour,
                                const char* hashName = "SHA1", const EVP_MD* md = EVP_sha1()) {
  ProtectedFile f;
  f.armoured = armour;
  f.compressed = compress;
  const std::string stored = compress ? Compress(content) : content;
  f.body = armour ? Base64Encode(stored) : stored;
  f.header =
      "Proc-Type: 4,MIC-ONLY\r\nContent-Domain: RFC822\r\nKorvaldFile-Version: 2.0\r\n"
      "TimeDate-Info:   1400000000\r\nOriginator-Certificate:\r\n" +
      ValueLines(Base64Encode(signer.der())) + "MIC-Info: " + hashName + ", RSA,\r\n" +
      ValueLines(Base64Encode(Sign(signer, content, md))) + (compress ? "Compress-Info: CM-1\r\n" : "\r\n") +
      "[KORVALD HEADER END]\r\n";
  return f;
}

// An AES-128 encrypted-only file of content for the originator, with the session key given.
inline ProtectedFile Encrypted(const Identity& originator, const std::string& content, bool compress, bool armour,
                               const std::string& key = RandomBytes(16), const std::string& iv = RandomBytes(16)) {
  ProtectedFile f;
  f.armoured = armour;
  f.compressed = compress;
  const std::string cipher = AesEncrypt(key, iv, compress ? Compress(content) : content);
  f.body = armour ? Base64Encode(cipher) : cipher;
  f.header = "Proc-Type: 4,ENCRYPTED\r\nContent-Domain: RFC822\r\nKorvaldFile-Version: 2.0\r\nDEK-Info: AES-CBC," +
             Hex(iv) + ",128,128\r\nOriginator-Certificate:\r\n" + ValueLines(Base64Encode(originator.der())) +
             "Key-Info: RSA,\r\n" + ValueLines(Base64Encode(Wrap(originator, key))) +
             (compress ? "Compress-Info: CM-1\r\n" : "\r\n") + "[KORVALD HEADER END]\r\n";
  return f;
}

// The file's header and body in a temporary file, the header parsed, the file left at the body.
class OpenedFile {
 public:
  OpenedFile(const ProtectedFile& f, uint32_t bodyLength) {
    file_ = ::kvtest::AnonymousFile();
    const std::string text = f.header + StoredBody(f) + "\r\n[KORVALD FILE END]\r\n";
    std::fwrite(text.data(), 1, text.size(), file_);
    std::rewind(file_);
    parsed_ = kv::ParseFileHeader(header_, file_) != FALSE;
    EXPECT_TRUE(parsed_);
    if (header_.section != nullptr) {
      header_.section->bodyLength = bodyLength;
      header_.section->armoured = f.armoured ? 1 : 0;
    }
  }
  explicit OpenedFile(const ProtectedFile& f) : OpenedFile(f, static_cast<uint32_t>(f.body.size())) {}
  ~OpenedFile() { std::fclose(file_); }
  OpenedFile(const OpenedFile&) = delete;
  OpenedFile& operator=(const OpenedFile&) = delete;

  FILE* file() const { return file_; }
  kv::FileHeader& header() { return header_; }
  // What is left of the file from its position.
  std::string Rest() const {
    std::string rest;
    for (int c; (c = std::fgetc(file_)) != EOF;) rest += static_cast<char>(c);
    return rest;
  }

 private:
  FILE* file_ = nullptr;
  kv::FileHeader header_;
  bool parsed_ = false;
};

// The bytes a temporary output file received.
inline std::string Written(FILE* output) {
  std::fflush(output);
  std::rewind(output);
  std::string bytes;
  for (int c; (c = std::fgetc(output)) != EOF;) bytes += static_cast<char>(c);
  return bytes;
}

}  // namespace kvtest

#endif  // KVARCHIV_TESTS_DECODE_ENGINE_TEST_SUPPORT_H_
