// The synchronous reader's parser of a file's header block: strict and line-ordered, from the
// Proc-Type line through the header end marker line (kHeaderEndMarker), into a FileHeader.
//
// Lines are read 1023 characters at a time at most. The file ending where the header needs more
// gives message 8 and 0xC0ED001B unless a step names another message; a read that fails
// otherwise gives message 43 and 0xC0ED001A. Multi-line values (certificates, keys, recipient
// identifiers, the MIC) are kept whole whatever their length.
#ifndef KVARCHIV_FORMAT_PARSE_FILE_HEADER_H_
#define KVARCHIV_FORMAT_PARSE_FILE_HEADER_H_

#include <cstdio>

#include "base/win.h"
#include "format/file_header.h"

namespace kv {

// Creates h's SectionInfo (kind 0) and parses the header block at the file's position into h,
// through its header end marker line. TRUE with the file at the first byte of the body;
// FALSE with the last error set and h holding what was filled so far. The codes:
// 0xC0ED0006 with message 18 (Proc-Type), 9 (Content-Domain), 12 (KorvaldFile-Version), 10 (a
// DEK-Info line that fails its pattern), 20 (a DEK-Info line of no known family) or 16 (no
// Originator-Certificate line); 0xC0ED0015 with 39 (no certificate lines before Key-Info) or 40
// (none before MIC-Info); 0xC0ED001B with 8; ApplyDekInfo's codes; 0xC0ED0060 with 55;
// 0xC0ED0016 with 17 for a header of more than kMaxHeaderBytes (line_reader.h).
BOOL ParseFileHeader(FileHeader& h, FILE* file);

// The signed-only part of ParseFileHeader, after the "Originator-Certificate:" line: the signer's
// certificate, MIC-Info and the MIC. FALSE with 0xC0ED001B and message 15 (the file ends before
// MIC-Info) or 14 (inside the MIC), 0xC0ED0015 with 40 (no certificate lines), 0xC0ED0006 with 11
// (MIC-Info without a hash or a signature name), 0xC0ED0060 with 55, 0xC0ED0016 with 17.
BOOL ParseSignedOnlyTail(FileHeader& h, FILE* file);

// Turns DEK-Info's values into h's cipherName, cipherAlgId, keyBits and iv. The IV text is
// upper-case hexadecimal: a pair that is not two digits, as in a text of odd length, leaves no IV
// (0). 0, or 0xC0ED0010: an IV that is not a multiple of 8 bytes (message 45, the bytes stay in
// iv), unusable RC2 parameters. A cipher name of no known family sets only cipherName: 0.
DWORD ApplyDekInfo(FileHeader& h, const char* name, const char* parameters, int keyBits);

}  // namespace kv

#endif  // KVARCHIV_FORMAT_PARSE_FILE_HEADER_H_
