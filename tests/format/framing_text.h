// Texts of the archive framing, built for the framing tests from the encoders under test and from
// literal values.
#ifndef KVARCHIV_TESTS_FORMAT_FRAMING_TEXT_H_
#define KVARCHIV_TESTS_FORMAT_FRAMING_TEXT_H_

#include <openssl/objects.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "asn1/asn1_value.h"
#include "asn1/kv_file_archive.h"
#include "asn1/kv_file_info_data.h"
#include "base/binary_data.h"
#include "format/archive_header.h"
#include "format/archive_markers.h"
#include "base/base64.h"
#include "format/packed_number.h"

namespace kv::test {

inline std::string Content(const BinaryData& b) {
  return b.Length() == 0 ? std::string() : std::string(reinterpret_cast<const char*>(b.Data()), b.Length());
}

// The 8 characters of a packed number.
inline std::string Packed(uint32_t value) {
  BinaryData out;
  EncodePackedNumber(value, out);
  return Content(out);
}

// A section header line without line end, from its version and the seven fields as given.
inline std::string SectionLine(const std::string& version, uint32_t f1, uint32_t f2, uint32_t f3, uint32_t f4,
                               uint32_t f5, uint32_t f6, uint32_t f7) {
  std::string line = version + Packed(f1) + Packed(f2) + Packed(f3) + Packed(f4) + Packed(f5) + Packed(f6);
  return version == "aa" ? line : line + Packed(f7);
}

// A consistent section header line for the three lengths: F2 and F1 as the writer computes them.
inline std::string SectionLine(const std::string& version, uint32_t headerLength, uint32_t infoLength,
                               uint32_t bodyLength, uint32_t crc = 0) {
  const uint32_t total = headerLength + infoLength + bodyLength + 20;
  return SectionLine(version, ~(total + headerLength + infoLength + bodyLength), total, headerLength, infoLength,
                     bodyLength, 0, crc);
}

inline std::string Base64(const BinaryData& octets) {
  BinaryData text;
  EncodeBase64(octets.Data(), octets.Length(), text);
  return Content(text);
}

// The Base64 text of a file list record naming the files, in order.
inline std::string FileListText(const std::vector<std::string>& names) {
  Asn1Ptr<FileArchive> list(FileArchive_new());
  for (const std::string& name : names) AddFileArchiveEntry(list.get(), name.c_str(), 5, kProtectionEncrypted);
  BinaryData der;
  return EncodeFileArchive(list.get(), der) > 0 ? Base64(der) : std::string();
}

// The Base64 text of an information record for a.txt with the given options bits and extensions
// (object identifier, value).
inline std::string InfoText(uint8_t options, uint32_t optionBits,
                            const std::vector<std::pair<std::string, std::string>>& extensions = {}) {
  Asn1Ptr<FileInfoData> record(
      NewFileInfoData("a.txt", "160315123045Z", "160301080000Z", 0xC0, 3, options, optionBits));
  if (!record) return std::string();
  if (!extensions.empty()) record->extensions = sk_Extension_new_null();
  for (const auto& [id, value] : extensions) {
    Extension* extension = Extension_new();
    extension->id = OBJ_txt2obj(id.c_str(), 1);
    ASN1_OCTET_STRING_set(extension->value, reinterpret_cast<const unsigned char*>(value.data()),
                          static_cast<int>(value.size()));
    sk_Extension_push(record->extensions, extension);
  }
  BinaryData der;
  return EncodeFileInfoData(record.get(), der) > 0 ? Base64(der) : std::string();
}

// Text cut into lines of width characters, each followed by CR LF, as the writer lays out blocks.
inline std::string Wrap(const std::string& text, size_t width = 64) {
  std::string out;
  for (size_t i = 0; i < text.size(); i += width) out += text.substr(i, width) + "\r\n";
  return out;
}

// The archive header line with its line end.
inline std::string ArchiveHeaderLine(const std::string& listText) {
  ArchiveHeader header;
  header.SetFileListText(listText.c_str(), static_cast<uint32_t>(listText.size()));
  BinaryData line;
  header.EncodeTo(line);
  return Content(line) + "\r\n";
}

// The archive start as the writer writes it: start marker, header line, blank line, the list block.
inline std::string ArchiveStart(const std::string& listText) {
  return kArchiveStartMarker + ArchiveHeaderLine(listText) + "\r\n" + Wrap(listText);
}

// One file section as the writer writes it, from the information text, the header block and the body.
inline std::string FileSection(const std::string& info, const std::string& header, const std::string& body,
                               const std::string& version = "ac") {
  return kFileStartMarker +
         SectionLine(version, static_cast<uint32_t>(header.size()), static_cast<uint32_t>(info.size()),
                     static_cast<uint32_t>(body.size())) +
         "\r\n\r\n" + Wrap(info) + "\r\n" + kHeaderStartMarker + header + kHeaderEndMarker + body + kBodyEnd;
}

}  // namespace kv::test

#endif  // KVARCHIV_TESTS_FORMAT_FRAMING_TEXT_H_
