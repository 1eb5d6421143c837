// The two ASN.1 records the archive writer fills: the archive's file list, and each section's
// file information record.
#ifndef KVARCHIV_ENCODE_ASN1_RECORDS_H_
#define KVARCHIV_ENCODE_ASN1_RECORDS_H_

#include "base/binary_data.h"
#include "base/local_string.h"
#include "base/win.h"

namespace kv {

class ArchiveEncoder;
class ArchiveFile;

// The name a source path is stored under: the text after its last backslash, or, when it has
// none, after its last slash; the whole path when it has neither.
LocalString StoredFileName(const char* path);

// The DER of the file list record: one entry per file of the encoder, in order, named by
// StoredFileName with the low 32 bits of the size and the protection bits of the mode. Counts the
// files' sizes into the encoder's total, afresh. FALSE with the last error set: 8 when memory
// runs out or a file's attributes cannot be read (message 55), 0xC0ED0003 when the record does not
// encode (message 73).
BOOL BuildFileList(ArchiveEncoder& encoder, BinaryData& der);

// The Base64 text (no line breaks) of the file's information record: its stored name, last-write
// and creation times, permission bits and the encoder's option bits. 0, or the code: the
// platform's when the attributes cannot be read, 8 when memory runs out (message 55) or the
// Base64 is empty, 0xC0ED0003 when the record does not encode (message 73, also set as last error).
DWORD BuildFileInfo(ArchiveEncoder& encoder, ArchiveFile& file, BinaryData& text);

}  // namespace kv

#endif  // KVARCHIV_ENCODE_ASN1_RECORDS_H_
