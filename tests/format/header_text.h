// Header blocks for the header tests, laid out field by field as the archive writer writes them,
// from literal values.
#ifndef KVARCHIV_TESTS_FORMAT_HEADER_TEXT_H_
#define KVARCHIV_TESTS_FORMAT_HEADER_TEXT_H_

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "base/binary_data.h"
#include "base/win.h"
#include "format/archive_markers.h"
#include "base/base64.h"
#include "format/base64_value.h"
#include "format/file_header.h"
#include "format/parse_file_header.h"
#include "kvlog64_capture.h"
#include "../support/anonymous_file.h"

namespace kv::test {

// n bytes of a pattern that differs by seed, so that reversed or mixed-up values show.
inline std::string PatternBytes(size_t n, unsigned seed) {
  std::string bytes(n, '\0');
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>((i * 7 + seed * 31 + i / 251) & 0xFF);
  return bytes;
}

inline std::string Base64Of(const std::string& bytes) {
  BinaryData text;
  EncodeBase64(bytes.data(), static_cast<uint32_t>(bytes.size()), text);
  return text.Length() == 0 ? std::string() : std::string(reinterpret_cast<const char*>(text.Data()), text.Length());
}

inline std::string BytesOf(const uint8_t* bytes, size_t n) {
  return n == 0 ? std::string() : std::string(reinterpret_cast<const char*>(bytes), n);
}
inline std::string BytesOf(const BinaryData& data) { return BytesOf(data.Data(), data.Length()); }
inline std::string BytesOf(const Base64Value& value) { return BytesOf(value.Bytes(), value.Length()); }

// The Base64 characters of value lines, without their spaces and line ends.
inline std::string Joined(const char* lines) {
  std::string joined;
  for (const char* p = lines; p != nullptr && *p != '\0'; ++p)
    if (*p != ' ' && *p != '\r' && *p != '\n') joined += *p;
  return joined;
}

inline std::string Reversed(std::string bytes) { return std::string(bytes.rbegin(), bytes.rend()); }

// The text with its first from replaced by to.
inline std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// Value lines: one space, up to 64 characters, CR LF.
inline std::string ValueLines(const std::string& text) {
  std::string lines;
  for (size_t i = 0; i < text.size(); i += 64) lines += " " + text.substr(i, 64) + "\r\n";
  return lines;
}

// A field line and its value lines.
inline std::string Field(const std::string& line, const std::string& value) {
  return line + "\r\n" + ValueLines(value);
}

inline std::string NumericRows(int32_t time, unsigned permissions, unsigned attributes) {
  return "TimeDate-Info:   " + std::to_string(time) + "\r\nPermission-Info:   " + std::to_string(permissions) +
         "\r\nFileAttributes-Info:   " + std::to_string(attributes) + "\r\n";
}

inline const std::string kAes256Dek = "DEK-Info: AES-CBC,000102030405060708090A0B0C0D0E0F,256,128\r\n";

// The values of a header; Text() lays them out in the written order.
struct HeaderFields {
  int mode = 3;  // 2 signed only, 3 encrypted, 4 encrypted and signed
  std::string numbers = NumericRows(1700000000, 0x81B6, 0x20);
  std::string dek = kAes256Dek;
  std::string originatorCertificate = Base64Of(PatternBytes(300, 1));  // Base64 texts
  std::string originatorKey = Base64Of(PatternBytes(256, 2));
  std::string signerCertificate = Base64Of(PatternBytes(310, 3));
  std::string mic = Base64Of(PatternBytes(264, 4));             // empty: no MIC-Info
  std::vector<std::pair<std::string, std::string>> recipients;  // identifier, wrapped key (Base64)
  bool compressed = false;

  // The block through the header end line.
  std::string Text() const { return Block() + kHeaderEndMarker; }

  // The header lines as a section's F3 counts them, without the header end line.
  std::string Block() const {
    std::string s = mode == 2 ? "Proc-Type: 4,MIC-ONLY\r\n" : "Proc-Type: 4,ENCRYPTED\r\n";
    s += "Content-Domain: RFC822\r\nKorvaldFile-Version: 2.0\r\n" + numbers;
    if (mode != 2) {
      s += dek + Field("Originator-Certificate:", originatorCertificate) + Field("Key-Info: RSA,", originatorKey);
    }
    if (mode != 3) {
      s += Field("Originator-Certificate:", signerCertificate);
      if (!mic.empty()) s += Field("MIC-Info: SHA1, RSA,", mic);
    }
    if (mode != 2) {
      for (const auto& [id, key] : recipients)
        s += Field("Recipient-ID-Asymmetric:", id) + Field("Key-Info: RSA,", key);
    }
    return s + (compressed ? "Compress-Info: CM-1\r\n" : "\r\n");
  }
};

// Bytes in an anonymous file, positioned at their start.
struct OpenBytes {
  explicit OpenBytes(const std::string& content) : file(::kvtest::AnonymousFile()) {
    if (file == nullptr) return;
    std::fwrite(content.data(), 1, content.size(), file);
    std::rewind(file);
  }
  ~OpenBytes() {
    if (file != nullptr) std::fclose(file);
  }
  OpenBytes(const OpenBytes&) = delete;
  OpenBytes& operator=(const OpenBytes&) = delete;
  // What is left to read.
  std::string Rest() const {
    std::string rest;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) rest.append(buffer, n);
    return rest;
  }
  FILE* file;
};

// Parses the content from its start with the engine's header parser.
struct ParsedHeader {
  explicit ParsedHeader(const std::string& content) : bytes(content) {
    SetLastError(0);
    result = ParseFileHeader(header, bytes.file);
    error = GetLastError();
    rest = bytes.Rest();
  }
  KVLogCapture log;
  OpenBytes bytes;
  FileHeader header;
  BOOL result;
  DWORD error;
  std::string rest;
};

}  // namespace kv::test

#endif  // KVARCHIV_TESTS_FORMAT_HEADER_TEXT_H_
