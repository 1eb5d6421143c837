// FileHeader: the values of one file's header block as the synchronous reader parses them
// (ParseFileHeader). It owns the section's SectionInfo, which the parser creates.
#ifndef KVARCHIV_FORMAT_FILE_HEADER_H_
#define KVARCHIV_FORMAT_FILE_HEADER_H_

#include <cstdint>

#include "base/binary_data.h"
#include "base/kor_list.h"
#include "base/local_string.h"
#include "base/win.h"
#include "format/base64_value.h"
#include "format/mic_record.h"
#include "format/recipient.h"
#include "format/section_info.h"

namespace kv {

struct FileHeader {
  FileHeader() = default;
  // Releases the SectionInfo and the MIC record.
  ~FileHeader();
  FileHeader(const FileHeader&) = delete;
  FileHeader& operator=(const FileHeader&) = delete;

  // Whether the header carries a MIC-Info field. A signed file of empty content has none.
  bool HasMic() const { return mic != nullptr && !mic->hashName.IsEmpty(); }

  // The section's record; the parser sets its kind and compressed flag. Owned.
  SectionInfo* section = nullptr;
  // The number before the comma of Proc-Type (4 as written).
  int32_t procTypeNumber = 0;
  // The keyword after the comma: "ENCRYPTED" or "MIC-ONLY".
  LocalString procType;
  // Content-Domain and KorvaldFile-Version values, not examined.
  LocalString contentDomain;
  LocalString fileVersion;
  // TimeDate-Info (low 32 bits of the time), Permission-Info and FileAttributes-Info; 0 when absent.
  uint32_t modifiedTime = 0;
  uint16_t permissions = 0;
  uint32_t attributes = 0;
  // MIC-Info of the signed modes. Owned; null when the header has no signer section.
  MicRecord* mic = nullptr;
  // Originator-Certificate of the encrypted modes: the originator's own encryption certificate.
  Base64Value originatorCertificate;
  // Originator-Certificate of the signed modes: the signer's certificate.
  Base64Value signerCertificate;
  // Key-Info after the originator's certificate, reversed into CryptoAPI order.
  Base64Value originatorKey;
  // 1 once a Recipient-ID-Asymmetric field was read.
  int32_t hasRecipients = 0;
  // The recipients in reverse header order: each entry goes to the front.
  KorList<Recipient> recipients;
  // DEK-Info cipher name, its identifier, and the key length (RC2: the effective length).
  LocalString cipherName;
  ALG_ID cipherAlgId = 0;
  uint32_t keyBits = 0;
  // DEK-Info IV; empty when there is none.
  BinaryData iv;
};

}  // namespace kv

#endif  // KVARCHIV_FORMAT_FILE_HEADER_H_
