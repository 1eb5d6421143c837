// WriteDirectSection: an uncompressed file's section written with its body straight into the
// archive. Without compression the body's length follows from the source's size, and the
// header's from the key material, so the section's room is left first, the source is read once
// through the chain into the archive, and the section line and header are written into their room
// afterwards. No temporary body is made.
#ifndef KVARCHIV_ENCODE_DIRECT_SECTION_H_
#define KVARCHIV_ENCODE_DIRECT_SECTION_H_

#include <cstdint>

#include "base/win.h"

namespace kv {

class ArchiveEncoder;
class ArchiveFile;
class FileOutputStream;

// The body length, in the archive's terms, of an uncompressed source of size bytes: the cipher's
// padding (encrypted modes: a whole block of blockBytes more, nothing for an empty source), then
// Base64's four characters per three bytes when armoured.
uint64_t UncompressedBodyLength(uint64_t size, bool encrypted, uint32_t blockBytes, bool armour);

// Writes file's section from its start marker through its body into output, which must be a file
// that can be written at an earlier offset; the bytes are those WriteSection and CopyBody give.
// A cancel during the body returns 0 with the file not Complete (the archive is then unusable and
// must be discarded). 0, or the code: ArchiveFile::ProtectInto's (ERROR_HANDLE_EOF for a source
// that became shorter), BuildFileInfo's, the header's, KVARCHIVE_E_TOO_LARGE, the output's, or
// KVARCHIVE_E_SOURCE_CHANGED when the section made after the body no longer fits its room.
DWORD WriteDirectSection(ArchiveEncoder& encoder, FileOutputStream& output, ArchiveFile& file);

}  // namespace kv

#endif  // KVARCHIV_ENCODE_DIRECT_SECTION_H_
