#include "format/record_text.h"

#include "base/win.h"
#include "base/base64.h"
#include "kvarchiv/kvarchiv_codes.h"
#include "base/log_messages.h"

namespace kv {

uint8_t* DecodeRecordText(BinaryData& text, uint32_t& n) {
  n = text.Length();
  const char* chars = text.CStr();
  if (chars == nullptr) {
    // No block at all is an empty text; a block that cannot take the terminator is exhausted memory.
    if (n != 0) {
      KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, kMsgNoMemory);
      SetLastError(KVARCHIVE_E_NO_MEMORY);
      return nullptr;
    }
    chars = "";
  }
  uint8_t* bytes = DecodeBase64Text(chars, n);
  // The decoder reports exhausted memory itself (n is then 0) but sets no code for a text it
  // refuses ("=" as a group's second character, n unchanged): that failure would reach the caller
  // under a stale code.
  if (bytes == nullptr && n != 0) ReportRecordNotDecoded();
  return bytes;
}

void ReportRecordNotDecoded() {
  KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, kMsgAsn1Decode);
  SetLastError(KVARCHIVE_E_ASN1);
}

}  // namespace kv
