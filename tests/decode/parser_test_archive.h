// Signed-only archives for the parser tests, laid out field by field as the archive writer writes
// them: bodies from the stream stages, signatures from a signer whose key OpenSSL holds.
#ifndef KVARCHIV_TESTS_DECODE_PARSER_TEST_ARCHIVE_H_
#define KVARCHIV_TESTS_DECODE_PARSER_TEST_ARCHIVE_H_

#include <string>
#include <vector>

#include "../format/framing_text.h"
#include "../format/header_text.h"
#include "protected_body.h"

namespace kv::test {

struct ArchiveFile {
  std::string name;
  std::string content;
  bool armour = false;
  bool compress = false;
};

// The DER of a signer's certificate.
inline std::string CertificateDer(const Signer& signer) {
  PCCERT_CONTEXT context = signer.Certificate();
  std::string der(reinterpret_cast<const char*>(context->pbCertEncoded), context->cbCertEncoded);
  CertFreeCertificateContext(context);
  return der;
}

// The Base64 text of a file list naming the files, all signed only.
inline std::string SignedListText(const std::vector<ArchiveFile>& files) {
  Asn1Ptr<FileArchive> list(FileArchive_new());
  for (const ArchiveFile& f : files)
    AddFileArchiveEntry(list.get(), f.name.c_str(), f.content.size(), kProtectionSigned);
  BinaryData der;
  return EncodeFileArchive(list.get(), der) > 0 ? Base64(der) : std::string();
}

// One signed-only section of a file.
inline std::string SignedSection(const Signer& signer, const ArchiveFile& f) {
  HeaderFields fields;
  fields.mode = 2;
  fields.signerCertificate = Base64Of(CertificateDer(signer));
  fields.mic = f.content.empty() ? std::string() : Base64Of(signer.Sign(f.content));
  fields.compressed = f.compress;
  const std::string header = fields.Block();
  const std::string info = InfoText(static_cast<uint8_t>((f.armour ? 0x80 : 0) | (f.compress ? 0x40 : 0)), 2);
  const std::string body = MakeBody(f.content, true, false, f.compress, f.armour, nullptr);
  return kFileStartMarker +
         SectionLine("ac", static_cast<uint32_t>(header.size()), static_cast<uint32_t>(info.size()),
                     StoredLength(body, f.armour)) +
         "\r\n\r\n" + Wrap(info) + "\r\n" + kHeaderStartMarker + header + kHeaderEndMarker + body + kBodyEnd;
}

// A whole archive of the files.
inline std::string SignedArchive(const Signer& signer, const std::vector<ArchiveFile>& files) {
  std::string archive = ArchiveStart(SignedListText(files));
  for (const ArchiveFile& f : files) archive += SignedSection(signer, f);
  return archive + kArchiveEndMarker;
}

}  // namespace kv::test

#endif  // KVARCHIV_TESTS_DECODE_PARSER_TEST_ARCHIVE_H_
