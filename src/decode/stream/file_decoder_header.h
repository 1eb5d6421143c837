// The streaming reader's parser of a file's header block: lenient about spacing and case, strict
// about the order of the fields.
#ifndef KVARCHIV_DECODE_STREAM_FILE_DECODER_HEADER_H_
#define KVARCHIV_DECODE_STREAM_FILE_DECODER_HEADER_H_

#include <cstdint>

namespace kv {

class FileDecoder;

// Header lines are read in pieces of at most this many characters.
constexpr uint32_t kHeaderLineMax = 66;

// Parses the header lines in bytes (from the header start line or the first field on) into file:
// numeric fields, DEK-Info, certificates, wrapped keys, MIC, recipients and the compressed flag,
// for the file's protection mode. Values read before replace earlier ones. 1, or 0 for a missing
// required field, a DEK-Info, certificate, Key-Info or MIC-Info that cannot be used.
int ParseHeader(const uint8_t* bytes, uint32_t length, FileDecoder& file);

}  // namespace kv

#endif  // KVARCHIV_DECODE_STREAM_FILE_DECODER_HEADER_H_
