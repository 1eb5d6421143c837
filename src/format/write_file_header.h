// FileHeaderValues: the values of one file's header block and their written form, field by field
// in the written order. The encoder makes the key material (DEK-Info line, wrapped keys,
// identifiers, MIC) and reads the source file's status; this only lays them out as header text.
#ifndef KVARCHIV_FORMAT_WRITE_FILE_HEADER_H_
#define KVARCHIV_FORMAT_WRITE_FILE_HEADER_H_

#include <cstdint>

#include "base/binary_data.h"
#include "base/local_string.h"
#include "base/win.h"

namespace kv {

// One recipient's fields: its identifier (written as value lines) and the session key wrapped for
// its public key (value lines as made, each with CR LF).
struct RecipientValues {
  const char* identifier = nullptr;
  const LocalString* wrappedKey = nullptr;
};

// What one file's header is made of; nothing is owned.
struct FileHeaderValues {
  // 2 signed only, 3 encrypted, 4 encrypted and signed.
  DWORD mode = 0;
  // Rows 4 to 6 when the source file's status could be read: TimeDate-Info, its modification time
  // in seconds since 1970 (left out when no 32-bit value holds it), Permission-Info, its status
  // mode word, and FileAttributes-Info, its Windows attributes.
  bool hasStatus = false;
  int64_t modifiedTime = 0;
  uint32_t permissions = 0;
  DWORD attributes = 0;
  // The encoder compresses content: "Compress-Info: CM-1".
  bool compressed = false;
  // Modes 3 and 4: the DEK-Info line with its CR LF, the originator's certificate (DER) and the
  // session key wrapped for it, and the recipients in order.
  const BinaryData* dekInfo = nullptr;
  const BYTE* originatorCertificate = nullptr;
  uint32_t originatorCertificateLength = 0;
  const LocalString* originatorKey = nullptr;
  const RecipientValues* recipients = nullptr;
  uint32_t recipientCount = 0;
  // Modes 2 and 4: the signer's certificate (DER) and the MIC, the signature of the content's
  // digest (in mode 4 encrypted with the session key); an empty or null MIC gets no MIC-Info.
  const BYTE* signerCertificate = nullptr;
  uint32_t signerCertificateLength = 0;
  const BinaryData* mic = nullptr;

  // Writes the header block into out (its content replaced), each line with CR LF and the final
  // line end last, in the order Proc-Type, Content-Domain, KorvaldFile-Version, the numeric rows,
  // DEK-Info, the originator's certificate and Key-Info, the signer's certificate and MIC-Info,
  // each recipient's Recipient-ID-Asymmetric and Key-Info, Compress-Info. 0, 8 without memory
  // (message 55), or ERROR_INVALID_PARAMETER without the mode's values (out left empty).
  DWORD EncodeTo(BinaryData& out) const;
};

// Room reserved for a header block before it is written.
constexpr uint32_t kHeaderReserve = 8192;

}  // namespace kv

#endif  // KVARCHIV_FORMAT_WRITE_FILE_HEADER_H_
