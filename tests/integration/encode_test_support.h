// Shared pieces of the encoder tests: a private store and temporary folder per test program,
// certificates with their keys made by the openssl tool, encoding through the public interface,
// an independent walk over an archive's bytes, and OpenSSL's view of keys, bodies and signatures.
#ifndef KVARCHIV_TESTS_INTEGRATION_ENCODE_TEST_SUPPORT_H_
#define KVARCHIV_TESTS_INTEGRATION_ENCODE_TEST_SUPPORT_H_

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/provider.h>
#include <openssl/x509.h>
#include <stdlib.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "../support/aes_provider.h"
#include "kvarchiv/kvarchiv.h"

namespace kvtest {

// ---- Folders and files. -----------------------------------------------------------------------

// The OpenSSL providers the checks load into the default context, unloaded at the end so that
// nothing of them stays behind.
struct OpenSslProviders {
  static OSSL_PROVIDER*& legacy() {
    static OSSL_PROVIDER* provider = nullptr;
    return provider;
  }
  static OSSL_PROVIDER*& standard() {
    static OSSL_PROVIDER* provider = nullptr;
    return provider;
  }
  static void Unload() {
    if (legacy() != nullptr) OSSL_PROVIDER_unload(legacy());
    if (standard() != nullptr) OSSL_PROVIDER_unload(standard());
    legacy() = standard() = nullptr;
  }
};

// The test program's own folder, with the store ($KVARCHIV_STORE) and the temporary folder
// ($TMPDIR) the encoder uses inside it; removed when the program ends.
class EncodeEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "kvencodeXXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root() = pattern;
    std::filesystem::create_directory(root() + "/store");
    std::filesystem::create_directory(root() + "/temp");
    std::filesystem::create_directory(root() + "/files");
    setenv("KVARCHIV_STORE", (root() + "/store").c_str(), 1);
    setenv("TMPDIR", (root() + "/temp").c_str(), 1);
  }
  void TearDown() override {
    OpenSslProviders::Unload();
    std::error_code ignored;
    std::filesystem::remove_all(root(), ignored);
  }
  static std::string& root() {
    static std::string path;
    return path;
  }
};

// A folder for the files of one test, below the program's folder.
inline std::string WorkFolder(const std::string& name) {
  std::string path = EncodeEnvironment::root() + "/files/" + name;
  std::filesystem::remove_all(path);
  std::filesystem::create_directories(path);
  return path;
}

// The folder the encoder makes its temporary folders in.
inline std::string TempFolder() { return EncodeEnvironment::root() + "/temp"; }

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Bytes that compress a little but not to nothing: random words over a small alphabet.
inline std::string Content(size_t n, uint32_t seed) {
  std::mt19937 random(seed);
  std::string bytes(n, '\0');
  for (size_t i = 0; i < n; ++i) bytes[i] = "abcdefghij klmn\n"[random() % 16];
  return bytes;
}

// Bytes that do not compress: seed's pseudo-random sequence.
inline std::string RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 random(seed);
  std::string bytes(n, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

// Runs a shell command; its exit status.
inline int Run(const std::string& command) { return std::system(command.c_str()); }

// ---- Identities. ------------------------------------------------------------------------------

// An RSA key and its self-signed certificate made by the openssl tool and imported with the key
// into the "MY" store; the PEM files stay for OpenSSL's side of the checks.
class Identity {
 public:
  Identity(const std::string& name, unsigned bits) : name_(name) {
    const std::string folder = EncodeEnvironment::root() + "/id-" + name;
    std::filesystem::create_directories(folder);
    key_ = folder + "/key.pem";
    cert_ = folder + "/cert.pem";
    const std::string command = "openssl req -x509 -newkey rsa:" + std::to_string(bits) + " -nodes -keyout " + key_ +
                                " -out " + cert_ + " -subj /CN=" + name + " -days 2 >/dev/null 2>&1";
    EXPECT_EQ(Run(command), 0) << command;
    EXPECT_TRUE(KvStoreImportPem(cert_.c_str(), key_.c_str(), nullptr, AT_KEYEXCHANGE, nullptr, &context_))
        << std::hex << GetLastError();
  }
  ~Identity() { CertFreeCertificateContext(context_); }
  Identity(const Identity&) = delete;
  Identity& operator=(const Identity&) = delete;

  // The store's certificate context, with the key-provider information of its container.
  PCCERT_CONTEXT context() const { return context_; }
  PCERT_INFO info() const { return context_->pCertInfo; }
  std::string der() const {
    return std::string(reinterpret_cast<const char*>(context_->pbCertEncoded), context_->cbCertEncoded);
  }
  const std::string& keyPath() const { return key_; }
  const std::string& certPath() const { return cert_; }
  const std::string& name() const { return name_; }

  // The Recipient-ID-Asymmetric text OpenSSL gives for the certificate: Base64 of the issuer's
  // DER, a comma, the serial number in decimal.
  std::string RecipientId() const;

 private:
  std::string name_, key_, cert_;
  PCCERT_CONTEXT context_ = nullptr;
};

// ---- OpenSSL's side. --------------------------------------------------------------------------

inline std::string Base64Encode(const std::string& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(n);
  return out;
}

// Decodes Base64 text, skipping spaces and line ends.
inline std::string Base64Decode(const std::string& text) {
  std::string clean;
  for (char c : text)
    if (c != ' ' && c != '\r' && c != '\n') clean += c;
  if (clean.empty()) return {};
  std::string out(clean.size(), '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(clean.data()), static_cast<int>(clean.size()));
  if (n < 0) return "(not Base64)";
  size_t pad = 0;
  while (pad < 2 && clean[clean.size() - 1 - pad] == '=') ++pad;
  out.resize(n - pad);
  return out;
}

inline std::string Identity::RecipientId() const {
  BIO* bio = BIO_new_file(cert_.c_str(), "r");
  X509* x = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  unsigned char* issuer = nullptr;
  const int n = i2d_X509_NAME(X509_get_issuer_name(x), &issuer);
  BIGNUM* serial = ASN1_INTEGER_to_BN(X509_get_serialNumber(x), nullptr);
  char* digits = BN_bn2dec(serial);
  std::string id = Base64Encode(std::string(reinterpret_cast<char*>(issuer), n)) + "," + digits;
  OPENSSL_free(digits);
  BN_free(serial);
  OPENSSL_free(issuer);
  X509_free(x);
  return id;
}

// DES, RC2 and the others of the legacy provider, for OpenSSL's side.
inline void LoadOpenSslProviders() {
  if (OpenSslProviders::legacy() == nullptr) OpenSslProviders::legacy() = OSSL_PROVIDER_load(nullptr, "legacy");
  if (OpenSslProviders::standard() == nullptr) OpenSslProviders::standard() = OSSL_PROVIDER_load(nullptr, "default");
  EXPECT_NE(OpenSslProviders::legacy(), nullptr);
  EXPECT_NE(OpenSslProviders::standard(), nullptr);
}

// RSA PKCS #1 v1.5 decryption with the identity's private key; "(failed)" when it fails.
inline std::string RsaDecrypt(const Identity& id, const std::string& cipher) {
  BIO* bio = BIO_new_file(id.keyPath().c_str(), "r");
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
  std::string out(EVP_PKEY_get_size(key), '\0');
  size_t n = out.size();
  const bool ok = EVP_PKEY_decrypt_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
                  EVP_PKEY_decrypt(ctx, reinterpret_cast<unsigned char*>(out.data()), &n,
                                   reinterpret_cast<const unsigned char*>(cipher.data()), cipher.size()) == 1;
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(key);
  if (!ok) return "(failed)";
  out.resize(n);
  return out;
}

// Whether signature is the RSASSA-PKCS1-v1_5 SHA-1 signature of data by the certificate's key.
inline bool RsaVerifySha1(const Identity& id, const std::string& data, const std::string& signature) {
  const unsigned char* p = id.context()->pbCertEncoded;
  X509* x = d2i_X509(nullptr, &p, id.context()->cbCertEncoded);
  EVP_PKEY* key = X509_get_pubkey(x);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  const bool ok = EVP_DigestVerifyInit(ctx, nullptr, EVP_sha1(), nullptr, key) == 1 &&
                  EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                                   reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  X509_free(x);
  return ok;
}

// CBC decryption with PKCS #5 padding; RC2 with the key's length as its effective length.
inline std::string CipherDecrypt(ALG_ID algorithm, const std::string& key, const std::string& iv,
                                 const std::string& data) {
  LoadOpenSslProviders();
  const char* name = algorithm == CALG_AES_128   ? "AES-128-CBC"
                     : algorithm == CALG_AES_192 ? "AES-192-CBC"
                     : algorithm == CALG_AES_256 ? "AES-256-CBC"
                     : algorithm == CALG_3DES    ? "DES-EDE3-CBC"
                     : algorithm == CALG_DES     ? "DES-CBC"
                     : algorithm == CALG_CAST5   ? "CAST5-CBC"
                                                 : "RC2-CBC";
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, name, nullptr);
  if (cipher == nullptr) return "(no cipher)";
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  bool ok = EVP_DecryptInit_ex(ctx, cipher, nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_set_key_length(ctx, static_cast<int>(key.size())) == 1;
  if (ok && algorithm == CALG_RC2) {
    ok = EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_SET_RC2_KEY_BITS, static_cast<int>(key.size() * 8), nullptr) == 1;
  }
  ok = ok && EVP_DecryptInit_ex(ctx, nullptr, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                                reinterpret_cast<const unsigned char*>(iv.data())) == 1;
  std::string out(data.size() + 32, '\0');
  int n = 0, m = 0;
  ok = ok &&
       EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n,
                         reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size())) == 1 &&
       EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + n, &m) == 1;
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(cipher);
  if (!ok) return "(does not decrypt)";
  out.resize(n + m);
  return out;
}

// The content of a zlib stream; "(not zlib)" when it does not inflate to its end.
inline std::string Inflate(const std::string& data) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return "(no zlib)";
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  std::string out;
  char chunk[65536];
  int status = Z_OK;
  while (status == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(chunk);
    z.avail_out = sizeof chunk;
    status = inflate(&z, Z_NO_FLUSH);
    out.append(chunk, sizeof chunk - z.avail_out);
  }
  inflateEnd(&z);
  return status == Z_STREAM_END ? out : "(not zlib)";
}

// ---- Encoding through the public interface. --------------------------------------------------

// The key material of a mode, with the recipients' CERT_INFO array it points to.
class KeyMaterial {
 public:
  KeyMaterial(const Identity* signer, const Identity* originator, ALG_ID algorithm, DWORD keyBits,
              const std::vector<const Identity*>& recipients) {
    std::memset(&both_, 0, sizeof both_);
    for (const Identity* r : recipients) infos_.push_back(r->info());
    both_.signer.signerCertificate = signer != nullptr ? signer->context() : nullptr;
    EncryptionParameters& e = both_.encryption;
    e.algorithm = algorithm;
    e.keyBits = keyBits;
    e.originatorCertificate = originator != nullptr ? originator->context() : nullptr;
    e.recipientCount = static_cast<DWORD>(infos_.size());
    e.recipients = infos_.empty() ? nullptr : infos_.data();
  }
  SignAndEncryptParameters& both() { return both_; }
  // The record KVArchiveEncoderCreate takes for the mode.
  const void* For(DWORD mode) const {
    if (mode == KVARCHIVE_MODE_SIGNED) return &both_.signer;
    if (mode == KVARCHIVE_MODE_ENCRYPTED) return &both_.encryption;
    return &both_;
  }

 private:
  SignAndEncryptParameters both_;
  std::vector<PCERT_INFO> infos_;
};

// What an encoding came to.
struct EncodeOutcome {
  DWORD state = 0;
  // The overall percentage of every status call, in order.
  std::vector<WORD> totals;
  WORD lastCurrent = 0, lastIndex = 0, lastTotal = 0;
};

// Polls the status until the state is final.
inline EncodeOutcome WaitForEnd(HANDLE encoder) {
  EncodeOutcome outcome;
  for (;;) {
    WORD current = 0xBEEF, index = 0xBEEF, total = 0xBEEF;
    outcome.state = KVArchiveGetEncodeStatus(encoder, 0, &current, &index, &total);
    outcome.totals.push_back(total);
    outcome.lastCurrent = current;
    outcome.lastIndex = index;
    outcome.lastTotal = total;
    if (outcome.state != KVARCHIVE_ENCODER_RUNNING) return outcome;
  }
}

// Creates an encoder, adds the files, encodes to archive and waits for the end; the state
// KVARCHIVE_ENCODER_CREATED is returned when a step before the worker fails.
inline EncodeOutcome Encode(const EncoderSettings& settings, const void* keyMaterial,
                            const std::vector<std::string>& files, const std::string& archive) {
  EncodeOutcome outcome;
  HANDLE encoder = KVArchiveEncoderCreate(&settings, keyMaterial);
  EXPECT_NE(encoder, nullptr);
  for (const std::string& f : files) EXPECT_TRUE(KVArchiveAddFileToEncoder(encoder, f.c_str())) << f;
  if (KVArchiveEncodeToFile(encoder, archive.c_str())) {
    outcome = WaitForEnd(encoder);
  } else {
    ADD_FAILURE() << "KVArchiveEncodeToFile failed with " << std::hex << GetLastError();
  }
  EXPECT_TRUE(KVArchiveEncoderRelease(encoder));
  return outcome;
}

// ---- An independent walk over an archive's bytes. --------------------------------------------

// The numbers of a section header line.
struct SectionLine {
  std::string version;
  uint32_t f[8] = {};  // f[1] to f[7]
};

// One file's section as stored.
struct SectionView {
  SectionLine line;
  std::string info;    // the information block's Base64 characters, line ends removed
  std::string header;  // the header block, every line with its CR LF
  std::string body;    // the body: raw bytes, or the Base64 characters without line ends
};

struct ArchiveView {
  std::string fileList;  // the file-list block's Base64 characters
  std::vector<SectionView> sections;
  bool ended = false;  // the archive end marker closes it
};

inline uint32_t Packed(const std::string& eight) {
  const std::string b = Base64Decode(eight);
  if (b.size() != 4) return 0xDEADBEEF;
  return (uint32_t(uint8_t(b[0])) << 24) | (uint32_t(uint8_t(b[1])) << 16) | (uint32_t(uint8_t(b[2])) << 8) |
         uint8_t(b[3]);
}

// Walks the archive's framing byte for byte as the writer must lay it out; the first deviation
// fails with its offset. armoured tells how the bodies are stored.
inline ::testing::AssertionResult WalkArchive(const std::string& a, bool armoured, ArchiveView& view) {
  size_t p = 0;
  auto expect = [&](const std::string& text) {
    if (a.compare(p, text.size(), text) != 0) return false;
    p += text.size();
    return true;
  };
  auto fail = [&](const std::string& what) {
    return ::testing::AssertionFailure() << what << " at offset " << p << ": \"" << a.substr(p, 40) << "\"";
  };
  // A Base64 block of n characters in lines of 64, each ended by CR LF.
  auto block = [&](uint32_t n, std::string& out) {
    out.clear();
    while (out.size() < n) {
      const size_t line = std::min<size_t>(64, n - out.size());
      out += a.substr(p, line);
      p += line;
      if (!expect("\r\n")) return false;
    }
    return true;
  };
  if (!expect("[KORVALD ARCHIVE START]\r\nQXFAaa")) return fail("start marker");
  const uint32_t notLength = Packed(a.substr(p, 8)), length = Packed(a.substr(p + 8, 8));
  p += 24;
  if (notLength != ~length) return fail("archive header line complement");
  if (!expect("\r\n\r\n") || !block(length, view.fileList)) return fail("file-list block");
  while (expect("[KORVALD FILE START]\r\n")) {
    SectionView s;
    s.line.version = a.substr(p, 2);
    for (int i = 1; i <= 7; ++i) s.line.f[i] = Packed(a.substr(p + 2 + 8 * (i - 1), 8));
    p += 58;
    if (!expect("\r\n\r\n")) return fail("section header line end");
    if (!block(s.line.f[4], s.info) || !expect("\r\n")) return fail("information block");
    if (!expect("[KORVALD HEADER START]\r\n")) return fail("header start marker");
    s.header = a.substr(p, s.line.f[3]);
    p += s.header.size();
    if (!expect("[KORVALD HEADER END]\r\n")) return fail("header end marker");
    const uint32_t x = s.line.f[5];
    if (!armoured) {
      s.body = a.substr(p, x);
      p += s.body.size();
    } else {
      // Full lines end with CR LF, except a last one that ends in "=" (the Base64 stage's form).
      while (s.body.size() < x) {
        const size_t line = std::min<size_t>(64, x - s.body.size());
        s.body += a.substr(p, line);
        p += line;
        const bool last = s.body.size() == x;
        if (line == 64 && !(last && s.body.back() == '=') && !expect("\r\n")) return fail("armoured body line end");
      }
    }
    if (!expect("\r\n[KORVALD FILE END]\r\n")) return fail("section end");
    view.sections.push_back(s);
  }
  view.ended = expect("[KORVALD ARCHIVE END]\r\n");
  if (p != a.size()) return fail("bytes after the last element");
  return ::testing::AssertionSuccess();
}

}  // namespace kvtest

#endif  // KVARCHIV_TESTS_INTEGRATION_ENCODE_TEST_SUPPORT_H_
