// The Base64 blocks of an archive that carry its ASN.1 records (the file list and each section's
// information record), as the synchronous reader turns them back into octets.
#ifndef KVARCHIV_FORMAT_RECORD_TEXT_H_
#define KVARCHIV_FORMAT_RECORD_TEXT_H_

#include <cstdint>

#include "base/binary_data.h"

namespace kv {

// Decodes the block's text leniently (line ends, blank lines and other characters outside the
// alphabet are skipped); the text is zero-terminated in place first. Returns a new block (release
// with delete[]) with n set to its number of bytes, or null: memory exhausted (message 55, error
// 0xC0ED0060) or a text the decoder refuses (message 47, error 0xC0ED0003).
uint8_t* DecodeRecordText(BinaryData& text, uint32_t& n);

// Reports a record whose octets do not decode: message 47, error 0xC0ED0003.
void ReportRecordNotDecoded();

}  // namespace kv

#endif  // KVARCHIV_FORMAT_RECORD_TEXT_H_
