// The archive writer: the archive start (written on the caller's thread by EncodeToFile), then on
// the encoder's worker one section per file and the archive end. A compressed body is protected
// into a temporary body first so that its section header can carry the exact body length; an
// uncompressed one, whose length follows from its source's, goes straight into the archive.
#ifndef KVARCHIV_ENCODE_ARCHIVE_WRITER_H_
#define KVARCHIV_ENCODE_ARCHIVE_WRITER_H_

#include "base/binary_data.h"
#include "base/win.h"
#include "encode/block_reader.h"

namespace kv {

class ArchiveEncoder;
class ArchiveFile;
class FileOutputStream;
struct FileHeaderSource;
struct PreparedSection;

// Bytes copied from a temporary body into the archive at a time: a whole read-ahead piece, which
// the archive's stream writes as it is instead of gathering it (the cancel flag is looked at after
// each piece).
constexpr DWORD kCopyBlockSize = BlockReader::kReadAheadBytes;

// Writes the start marker, the archive header line and the Base64 block of the file-list DER.
// 0, or the code of the first failed write (message 96), or 8 when memory runs out (message 55).
DWORD WriteArchiveStart(FileOutputStream& output, const BinaryData& fileListDer);

// The values of the file's header: its own (mode, source, key, digest) and the encoder's key
// material and settings.
void FillHeaderSource(ArchiveEncoder& encoder, ArchiveFile& file, FileHeaderSource& source);

// Lays out a section from its start marker through its header end marker into section: the
// section header line with the lengths of info, header and the body (bodyLength, in the archive's
// terms) and the two checksums, the information block (info, Base64) and the header block. 0,
// KVARCHIVE_E_TOO_LARGE when the section's length does not fit in 32 bits, or 8 without memory.
DWORD ComposeSection(const BinaryData& info, const BinaryData& header, uint64_t bodyLength, uint16_t contentCrc,
                     BinaryData& section);

// Writes the file's section from its start marker through its header end marker: the section
// header line with the lengths of the information record, the header block and the body, the
// information block and the header block. 0, or the code of BuildFileInfo, of the header or of
// the write, or KVARCHIVE_E_TOO_LARGE when the section's length does not fit in 32 bits; nothing is
// written when the record or the header cannot be made.
DWORD WriteSection(ArchiveEncoder& encoder, FileOutputStream& output, ArchiveFile& file);

// What WriteSection writes, into section (its content replaced), on any thread. Same codes.
DWORD BuildSection(ArchiveEncoder& encoder, ArchiveFile& file, BinaryData& section);

// Writes a section made ahead (SectionPrefetch) with its body and end line, counting its content
// in the encoder's progress. complete: the whole file went out. 0, or the code of the step that
// failed where the section was made, or of the write, each logged with its step (message 87).
DWORD WritePreparedSection(ArchiveEncoder& encoder, FileOutputStream& output, const PreparedSection& prepared,
                           bool& complete);

// Copies the file's temporary body into the output in blocks, the block that reaches the size
// taken at the open marked final; stops after the block during which a cancel is seen. copiedAll
// tells whether the whole body went out. 0, or the code: the open's (message 76), a read's
// (message 38; ERROR_HANDLE_EOF when the body ends before its size) or the output's.
DWORD CopyBody(ArchiveEncoder& encoder, FileOutputStream& output, ArchiveFile& file, bool& copiedAll);

// The worker's part: protects and writes every file (small ones made ahead on other threads,
// compressed ones through a private temporary folder made only for them and removed before this
// returns), then writes the archive end, closes the archive and renames it over the archive path
// once it is on the disk. Returns the final state: done when every file went into
// the archive whole and it took its name, cancelled when a cancel stopped it, failed otherwise.
// Each failure is logged with its step and code (message 87); the unfinished archive is removed
// and whatever was at the archive path before stays.
DWORD WriteArchiveBody(ArchiveEncoder& encoder);

}  // namespace kv

#endif  // KVARCHIV_ENCODE_ARCHIVE_WRITER_H_
