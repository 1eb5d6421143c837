// Octet helpers for the record tests: hand-built TLVs, Base64 through OpenSSL's block codec and
// the content of a BinaryData.
#ifndef KVARCHIV_TESTS_ASN1_ASN1_TEST_BYTES_H_
#define KVARCHIV_TESTS_ASN1_ASN1_TEST_BYTES_H_

#include <openssl/asn1.h>
#include <openssl/evp.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "base/binary_data.h"

namespace kv::test {

using Bytes = std::vector<uint8_t>;

inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

inline Bytes Text(const char* text) { return Bytes(text, text + std::strlen(text)); }

// Identifier, definite length (short or long form) and content.
inline Bytes Tlv(uint8_t tag, const Bytes& content) {
  Bytes out{tag};
  const size_t n = content.size();
  if (n < 0x80) {
    out.push_back(static_cast<uint8_t>(n));
  } else if (n <= 0xFF) {
    out.insert(out.end(), {0x81, static_cast<uint8_t>(n)});
  } else {
    out.insert(out.end(), {0x82, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
  }
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

// Identifier, the indefinite length octet 0x80, content and the two end-of-contents octets.
inline Bytes Indefinite(uint8_t tag, const Bytes& content) { return Cat({{tag, 0x80}, content, {0x00, 0x00}}); }

inline std::string StringOf(const ASN1_STRING* s) {
  return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)), ASN1_STRING_length(s));
}

inline Bytes Content(const BinaryData& data) { return Bytes(data.Data(), data.Data() + data.Length()); }

inline std::string Base64(const Bytes& bytes) {
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes.data(), static_cast<int>(bytes.size()));
  text.resize(n);
  return text;
}

// EVP_DecodeBlock counts the octets that "=" padding stands for; they are dropped here.
inline Bytes FromBase64(const std::string& text) {
  Bytes out(text.size() / 4 * 3);
  const int n =
      EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return {};
  size_t padding = 0;
  for (size_t i = text.size(); i > 0 && text[i - 1] == '='; --i) ++padding;
  out.resize(static_cast<size_t>(n) - padding);
  return out;
}

}  // namespace kv::test

#endif  // KVARCHIV_TESTS_ASN1_ASN1_TEST_BYTES_H_
