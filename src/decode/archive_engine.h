// ArchiveEngine: the object behind an archive handle. It extracts, decrypts and verifies an archive
// synchronously into a folder and keeps, between calls, the output folder and the last token.
#ifndef KVARCHIV_DECODE_ARCHIVE_ENGINE_H_
#define KVARCHIV_DECODE_ARCHIVE_ENGINE_H_

#include "base/binary_data.h"
#include "base/local_string.h"
#include "base/win.h"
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

  // Counts (results null) or extracts the archive's files. FALSE with the reason as last error.
  BOOL DecryptAndVerify(const char* archivePath, const DecryptParameters* params, FileResult* results,
                        DWORD* count, PCCERT_CONTEXT* outOriginator, PCCERT_CONTEXT* outSigner);

  // Copies the timestamp token into buffer (null: stores its length in *size). FALSE, changing
  // nothing, without a size pointer, without a token or when *size is below the token's length.
  BOOL GetToken(BYTE* buffer, DWORD* size) const;

 private:
  LocalString outputFolder_;
  BinaryData token_;
};

}  // namespace kv

#endif  // KVARCHIV_DECODE_ARCHIVE_ENGINE_H_
