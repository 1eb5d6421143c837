// Protected file bodies for the decoder tests, made as the file protection makes them: the
// encoding chains of the stream stages with the stream tests' known session key, a signer whose key
// OpenSSL holds, and recipients whose keys live in the test's own "MY" store.
#ifndef KVARCHIV_TESTS_DECODE_PROTECTED_BODY_H_
#define KVARCHIV_TESTS_DECODE_PROTECTED_BODY_H_

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "../streams/stream_test_support.h"
#include "../streams/test_crypto.h"
#include "base/win.h"
#include "base/crc.h"
#include "kvarchiv/platform/kvstore.h"
#include "streams/base64_encode_stream.h"
#include "streams/data_compress_output_stream.h"
#include "streams/encrypt_output_stream.h"
#include "streams/hash_output_stream.h"
#include "streams/output_stream.h"

namespace kv::test {

inline const unsigned char* UBytes(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// A signer whose RSA key OpenSSL holds, with a self-signed certificate.
class Signer {
 public:
  Signer() {
    key_ = EVP_RSA_gen(1024);
    X509* cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 4242);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Signer"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
    X509_set_pubkey(cert, key_);
    X509_sign(cert, key_, EVP_sha256());
    unsigned char* der = nullptr;
    const int length = i2d_X509(cert, &der);
    certificate_ = CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, der, length);
    EXPECT_NE(certificate_, nullptr);
    OPENSSL_free(der);
    X509_free(cert);
  }
  ~Signer() {
    CertFreeCertificateContext(certificate_);
    EVP_PKEY_free(key_);
  }
  Signer(const Signer&) = delete;
  Signer& operator=(const Signer&) = delete;

  // A new reference to the certificate, for a file decoder to own.
  PCCERT_CONTEXT Certificate() const { return CertDuplicateCertificateContext(certificate_); }

  // RSASSA-PKCS1-v1_5 over the SHA-1 of the content, big-endian as the archive stores it.
  std::string Sign(const std::string& content) const {
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(UBytes(content), content.size(), digest);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key_, nullptr);
    EVP_PKEY_sign_init(ctx);
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
    EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha1());
    size_t length = 0;
    EVP_PKEY_sign(ctx, nullptr, &length, digest, sizeof digest);
    std::string signature(length, '\0');
    EVP_PKEY_sign(ctx, Bytes(signature), &length, digest, sizeof digest);
    EVP_PKEY_CTX_free(ctx);
    signature.resize(length);
    return signature;
  }

 private:
  EVP_PKEY* key_ = nullptr;
  PCCERT_CONTEXT certificate_ = nullptr;
};

// A certificate whose private key sits in the test's "MY" store.
class StoreCertificate {
 public:
  explicit StoreCertificate(const char* commonName, const char* passphrase = nullptr) {
    EXPECT_TRUE(KvStoreCreateSelfSigned(commonName, 1024, 1, AT_KEYEXCHANGE, passphrase, &certificate_));
  }
  ~StoreCertificate() { CertFreeCertificateContext(certificate_); }
  StoreCertificate(const StoreCertificate&) = delete;
  StoreCertificate& operator=(const StoreCertificate&) = delete;

  PCCERT_CONTEXT Certificate() const { return CertDuplicateCertificateContext(certificate_); }
  const CERT_INFO& Info() const { return *certificate_->pCertInfo; }

  // The session key bytes wrapped with RSA PKCS #1 v1.5 for this certificate, in the platform's
  // byte order (least significant first), as a reader holds a Key-Info value.
  std::string Wrap(const std::string& sessionKey) const {
    const unsigned char* der = certificate_->pbCertEncoded;
    X509* cert = d2i_X509(nullptr, &der, certificate_->cbCertEncoded);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(X509_get0_pubkey(cert), nullptr);
    EVP_PKEY_encrypt_init(ctx);
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
    size_t length = 0;
    EVP_PKEY_encrypt(ctx, nullptr, &length, UBytes(sessionKey), sessionKey.size());
    std::string wrapped(length, '\0');
    EVP_PKEY_encrypt(ctx, Bytes(wrapped), &length, UBytes(sessionKey), sessionKey.size());
    EVP_PKEY_CTX_free(ctx);
    X509_free(cert);
    wrapped.resize(length);
    std::reverse(wrapped.begin(), wrapped.end());
    return wrapped;
  }

 private:
  PCCERT_CONTEXT certificate_ = nullptr;
};

// The body of a file as the archive holds it, from the chain the file protection builds:
// [hash] → [compress] → [encrypt] → [Base64] → file. An empty content gives an empty body in every
// mode.
inline std::string MakeBody(const std::string& content, bool sign, bool encrypt, bool compress, bool armour,
                            const KnownKey* key) {
  if (content.empty()) return "";
  Ref<RecordingStream> sink(new RecordingStream());
  OutputStream* top = sink.get();
  top->AddRef();
  auto push = [&top](OutputStream* stage) {
    top->Release();
    top = stage;
  };
  Sha1Hash digest;
  if (armour) push(new Base64EncodeStream(top));
  if (encrypt) push(new EncryptOutputStream(top, key->handle()));
  if (compress) push(new DataCompressOutputStream(top));
  if (sign) push(new HashOutputStream(top, digest.handle()));
  EXPECT_EQ(FeedAsEncoder(top, content, kUnevenPieces), 0u);
  top->Release();
  if (sign) {
    EXPECT_EQ(digest.Value(), OpenSslSha1(content));
  }
  return sink->All();
}

// The CRC-16 of the content, as the section header line stores it for an encrypted-only file.
inline uint32_t ContentCrc(const std::string& content) {
  CrcTable table;
  BuildCrcTable(table);
  uint16_t crc = 0;
  UpdateCrc(table, crc, content.data(), static_cast<uint32_t>(content.size()));
  return crc;
}

// The stored body length of a body: Base64 characters without line ends, or bytes.
inline uint32_t StoredLength(const std::string& body, bool armour) {
  if (!armour) return static_cast<uint32_t>(body.size());
  return static_cast<uint32_t>(std::count_if(body.begin(), body.end(), [](char c) { return c != '\r' && c != '\n'; }));
}

}  // namespace kv::test

#endif  // KVARCHIV_TESTS_DECODE_PROTECTED_BODY_H_
