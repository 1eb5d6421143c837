// ArchiveEngine: the object behind an archive handle. It extracts, decrypts and verifies an archive
// synchronously into a folder and keeps, between calls, the private-key contexts it opened, the
// output folder and the last timestamp token.
#ifndef KVARCHIV_DECODE_ENGINE_ARCHIVE_ENGINE_H_
#define KVARCHIV_DECODE_ENGINE_ARCHIVE_ENGINE_H_

#include <cstdint>
#include <cstdio>

#include "base/a_string_list.h"
#include "base/binary_data.h"
#include "base/local_string.h"
#include "base/win.h"
#include "crypto/context_cache.h"
#include "decode/engine/decrypt_file.h"
#include "decode/engine/extraction_reader.h"
#include "kvarchiv/kvarchiv.h"

namespace kv {

class ArchiveEngine {
 public:
  ArchiveEngine();
  virtual ~ArchiveEngine();

  ArchiveEngine(const ArchiveEngine&) = delete;
  ArchiveEngine& operator=(const ArchiveEngine&) = delete;

  // Replaces the output folder with a copy of folder; null clears it. FALSE with 0xC0ED0060
  // (message 55) when the copy cannot be made, which leaves no folder set.
  BOOL SetOutputFolder(const char* folder);
  // The folder set by SetOutputFolder, or null.
  const char* OutputFolder() const { return outputFolder_.Get(); }

  // The token becomes a copy of token.
  void SetToken(const BinaryData& token);
  // Copies the timestamp token into buffer (null: stores its length in *size). FALSE, changing
  // nothing, without a size pointer, without a token or when *size is below the token's length.
  BOOL GetToken(BYTE* buffer, DWORD* size) const;

  // Counts (results null: *count receives the number of files, and the result is 1 even for an
  // archive that cannot be read) or extracts the archive's files into the output folder (else the
  // archive's own folder), filling one record per file and the certificate outputs. FALSE with the
  // reason as last error: 87 for a null path or count, an archive without files or a count below
  // their number; 0xC0ED001A when a file cannot be opened or a folder created; the code of the
  // file whose failure stopped the extraction. Success logs message 52 with the path.
  BOOL DecryptAndVerify(const char* archivePath, const DecryptParameters* params, FileResult* results, DWORD* count,
                        PCCERT_CONTEXT* outOriginator, PCCERT_CONTEXT* outSigner);

  // Turns the archive's name for a file into the path it is meant for, in path (kPathChars): the
  // reader's output folder (created when missing), the name's folder components (created and
  // entered one at a time, none of them a link; ".", "..", empty components and drive or root
  // prefixes dropped; control characters become '_') and its file name. The number that a taken
  // name gets is chosen when the finished file is named. Created folders go to the front of the
  // reader's record. FALSE with 0xC0ED00A4 when a component is a link or no folder; 0xC0ED001A: a
  // folder cannot be created (message 32 with it), the name has no file name or the path would
  // not fit (message 4 with the name).
  BOOL MakeOutputPath(ExtractionReader& reader, const char* archivedName, char* path);
  // Deletes the output file (none for a null path; message 30 and FALSE when it cannot be) and
  // then the folders of the reader's record, most recent first, until one cannot be removed
  // (message 35, a warning, FALSE); the record is emptied either way.
  BOOL RemoveOutput(ExtractionReader& reader, const char* path);
  // Applies a header's TimeDate-Info (unsigned seconds since 1970), Permission-Info (its read and
  // write bits, when nonzero) and FileAttributes-Info (FILE_ATTRIBUTE_NORMAL for 0) to a file at a
  // path, the time first. TRUE when every step that ran succeeded. Extraction itself sets the same
  // through the open output file before it has its name.
  static BOOL RestoreFileProperties(const char* path, uint16_t permissions, uint32_t attributes, uint32_t time);
  // Records the failure of file i with code and decides: FALSE goes on with the next file (the
  // failed section's end line has then been read), TRUE stops. The thread's last error is code
  // afterwards. stage tells where DecryptFile failed (kNone for a section that could not be read).
  BOOL HandleFileFailure(DWORD code, FileFailureStage stage, FILE* archive, ExtractionReader& reader,
                         AStringList& names, uint32_t i, FileResult* results);

  // Room of the path buffers of MakeOutputPath and RemoveOutput, terminator included.
  static constexpr size_t kPathChars = MAX_PATH;

 private:
  // Extraction mode of DecryptAndVerify: the result, with the code in *code when it is 0.
  BOOL Extract(const char* archivePath, const DecryptParameters* params, FileResult* results, DWORD count,
               PCCERT_CONTEXT* outOriginator, PCCERT_CONTEXT* outSigner, DWORD* code);

  ContextCache cache_;
  LocalString outputFolder_;
  BinaryData token_;
};

}  // namespace kv

#endif  // KVARCHIV_DECODE_ENGINE_ARCHIVE_ENGINE_H_
