/*
 * Fills a SectionInfo from two sources: lengths and CRC from the section header line, armour flag
 * and token from the information record. Both functions write to info only once their input has
 * decoded, so malformed input leaves it unchanged.
 */
#include "format/section_info.h"

#include <cstring>

#include "asn1/asn1_status.h"
#include "asn1/asn1_value.h"
#include "asn1/kv_file_info_data.h"
#include "base/win.h"
#include "format/record_text.h"
#include "format/section_header.h"
#include "kvarchiv/kvarchiv_codes.h"
#include "base/log_messages.h"

namespace kv {
namespace {

// Log message: memory exhausted.

}  // namespace

int ParseSectionHeader(SectionInfo& info, const char* line) {
  SectionHeader header;
  if (!header.DecodeFrom(line, line == nullptr ? 0 : static_cast<uint32_t>(std::strlen(line)))) return 0;
  info.total = header.Total();
  info.headerLength = header.HeaderLength();
  info.infoLength = header.InfoLength();
  info.bodyLength = header.BodyLength();
  info.contentCrc = header.ContentCrc();
  return 1;
}

int DecodeSectionInfo(SectionInfo& info, BinaryData& text) {
  uint32_t n = 0;
  uint8_t* bytes = DecodeRecordText(text, n);
  if (bytes == nullptr) return 0;
  FileInfoData* decoded = nullptr;
  const int status = DecodeFileInfoData(bytes, n, &decoded);
  // Freed before the status check, so the failure return needs no cleanup of its own.
  delete[] bytes;
  if (status != kAsn1Ok) {
    ReportRecordNotDecoded();
    return 0;
  }
  Asn1Ptr<FileInfoData> record(decoded);
  const ASN1_BIT_STRING* options = record->options;
  info.armoured = options != nullptr && options->length > 0 && (options->data[0] & kOptionArmoured) != 0;
  // Cleared first, so a reused info keeps no token from an earlier record.
  info.hasToken = 0;
  info.token.SetLength(0);
  const Extension* token = FindExtension(record->extensions, kTimestampTokenId);
  if (token != nullptr && token->value->length > 0) {
    const uint32_t length = static_cast<uint32_t>(token->value->length);
    info.token.Assign(token->value->data, length);
    // A short length is how a failed copy shows; armoured is already set by then.
    if (info.token.Length() != length) {
      KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, kMsgNoMemory);
      SetLastError(KVARCHIVE_E_NO_MEMORY);
      return 0;
    }
  }
  // Set only after the copy succeeded; an extension with an empty value still counts, leaving
  // token empty.
  if (token != nullptr) info.hasToken = 1;
  return 1;
}

}  // namespace kv
