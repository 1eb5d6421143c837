// A signed-and-encrypted file checked with the openssl tool alone: the session key comes back
// from the originator's Key-Info with `openssl pkeyutl -decrypt`, the body decrypts with
// `openssl enc -d` under it and the DEK-Info IV, and the MIC, decrypted the same way, verifies
// with `openssl dgst -sha1 -verify` against the signer's certificate.
#include "encode_test_support.h"

namespace {

using kvtest::Identity;

// The value of the first field named field in a header block: its value lines joined.
std::string FieldValue(const std::string& header, const std::string& field) {
  size_t p = header.find(field + "\r\n");
  if (p == std::string::npos) return {};
  p += field.size() + 2;
  std::string value;
  while (p < header.size() && header[p] == ' ') {
    const size_t end = header.find("\r\n", p);
    value += header.substr(p + 1, end - p - 1);
    p = end + 2;
  }
  return value;
}

std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char b : bytes) hex += std::string{kDigits[b >> 4], kDigits[b & 15]};
  return hex;
}

[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new kvtest::EncodeEnvironment);

TEST(EncodeOpenSslCrossTest, BodyAndMicOpenWithTheOpensslTool) {
  Identity originator("cross-originator", 2048), signer("cross-signer", 2048), recipient("cross-recipient", 2048);
  const std::string folder = kvtest::WorkFolder("cross");
  const std::string source = folder + "/content.txt";
  const std::string content = kvtest::Content(20000, 99);
  kvtest::WriteFile(source, content);
  kvtest::KeyMaterial keys(&signer, &originator, CALG_AES_256, 256, {&recipient});
  const EncoderSettings settings = {0, KVARCHIVE_MODE_SIGNED_AND_ENCRYPTED, 0, 0};
  const std::string archive = folder + "/cross.kva";
  ASSERT_EQ(kvtest::Encode(settings, keys.For(KVARCHIVE_MODE_SIGNED_AND_ENCRYPTED), {source}, archive).state,
            KVARCHIVE_ENCODER_DONE);

  kvtest::ArchiveView view;
  ASSERT_TRUE(kvtest::WalkArchive(kvtest::ReadFile(archive), false, view));
  ASSERT_EQ(view.sections.size(), 1u);
  const std::string& header = view.sections[0].header;
  const size_t dek = header.find("DEK-Info: AES-CBC,");
  ASSERT_NE(dek, std::string::npos);
  const std::string iv = header.substr(dek + 18, 32);
  EXPECT_EQ(header.substr(dek + 50, 10), ",256,128\r\n");

  const std::string wrapped = folder + "/wrapped.bin", key = folder + "/session.key", body = folder + "/body.bin",
                    plain = folder + "/plain.bin", mic = folder + "/mic.bin", signature = folder + "/signature.bin",
                    publicKey = folder + "/signer.pub";
  // The first Key-Info is the originator's, right after its certificate.
  kvtest::WriteFile(wrapped, kvtest::Base64Decode(FieldValue(header, "Key-Info: RSA,")));
  kvtest::WriteFile(body, view.sections[0].body);
  kvtest::WriteFile(mic, kvtest::Base64Decode(FieldValue(header, "MIC-Info: SHA1, RSA,")));

  ASSERT_EQ(kvtest::Run("openssl pkeyutl -decrypt -inkey " + originator.keyPath() + " -in " + wrapped + " -out " + key),
            0);
  const std::string keyHex = Hex(kvtest::ReadFile(key));
  ASSERT_EQ(keyHex.size(), 64u);
  const std::string cipher = "openssl enc -d -aes-256-cbc -K " + keyHex + " -iv " + iv;
  ASSERT_EQ(kvtest::Run(cipher + " -in " + body + " -out " + plain), 0);
  EXPECT_TRUE(kvtest::ReadFile(plain) == content);

  ASSERT_EQ(kvtest::Run(cipher + " -in " + mic + " -out " + signature), 0);
  EXPECT_EQ(kvtest::ReadFile(signature).size(), 256u);
  ASSERT_EQ(kvtest::Run("openssl x509 -in " + signer.certPath() + " -pubkey -noout -out " + publicKey), 0);
  EXPECT_EQ(kvtest::Run("openssl dgst -sha1 -verify " + publicKey + " -signature " + signature + " " + source +
                        " >/dev/null"),
            0);
}

}  // namespace
