// WriteFileHeader: the archive writer's header block of one file. It makes the key material of
// the header (the DEK-Info line, the wrapped session keys, the recipient identifiers and the
// signature of the content's digest) and has FileHeaderValues lay it out.
#ifndef KVARCHIV_ENCODE_FILE_HEADER_SOURCE_H_
#define KVARCHIV_ENCODE_FILE_HEADER_SOURCE_H_

#include <cstdint>

#include "base/binary_data.h"
#include "base/win.h"

namespace kv {

class SigningContext;

// What one file's header is made of: the archive file's values and its encoder's key material.
// The writer reads them; nothing is owned.
struct FileHeaderSource {
  // 2 signed only, 3 encrypted, 4 encrypted and signed.
  DWORD mode = 0;
  // The source file, whose status and attributes give TimeDate-Info, Permission-Info and
  // FileAttributes-Info (left out when its status cannot be read; the time also when no 32-bit
  // value holds it).
  const char* sourcePath = nullptr;
  // The encoder compresses content: "Compress-Info: CM-1".
  bool compressed = false;
  // Modes 3 and 4: the file's session key and its context.
  HCRYPTPROV sessionContext = 0;
  HCRYPTKEY sessionKey = 0;
  // Modes 3 and 4: the originator's own encryption certificate.
  PCCERT_CONTEXT originatorCertificate = nullptr;
  // Modes 3 and 4: the recipients' certificate information, in order; null entries are skipped.
  const PCERT_INFO* recipients = nullptr;
  uint32_t recipientCount = 0;
  // Modes 2 and 4: the signer's certificate and the encoder's signing key.
  PCCERT_CONTEXT signerCertificate = nullptr;
  SigningContext* signer = nullptr;
  // Modes 2 and 4: the content's SHA-1 digest; empty (or null) for empty content, which gets no
  // MIC-Info.
  const BinaryData* digest = nullptr;
};

// Writes the header block of a file into out (its content replaced), in the order and form of
// FileHeaderValues::EncodeTo. 0, or the code that ends it: 0xC0ED0078 (no DEK-Info line), the
// codes of WrapSessionKey, SignDigest and EncryptSignature, 8 without memory (message 55),
// ERROR_INVALID_PARAMETER without the mode's key material.
DWORD WriteFileHeader(const FileHeaderSource& source, BinaryData& out);

// Writes a header block of the length WriteFileHeader gives once the digest is known: the same
// fields, with zeros of the signer's MIC length in place of the MIC when withMic (content that
// will have a digest); source.digest is not read. For room left in an archive before the content
// is read; the lengths match as long as the source's status does not change. 0, or the codes of
// WriteFileHeader and MicLength.
DWORD ReserveFileHeader(const FileHeaderSource& source, bool withMic, BinaryData& out);

}  // namespace kv

#endif  // KVARCHIV_ENCODE_FILE_HEADER_SOURCE_H_
