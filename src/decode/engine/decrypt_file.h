// DecryptFile: turns the body of the section just read into the file's content in the open output
// file, finding the key that opens it in the caller's stores and checking the originator's
// signature of a signed file.
#ifndef KVARCHIV_DECODE_ENGINE_DECRYPT_FILE_H_
#define KVARCHIV_DECODE_ENGINE_DECRYPT_FILE_H_

#include <cstdio>

#include "base/win.h"
#include "crypto/context_cache.h"
#include "format/file_header.h"
#include "kvarchiv/kvarchiv.h"
#include "streams/file_output_stream.h"

namespace kv {

// The step a failed file stopped in: finding, unwrapping and applying the session key, or
// checking the signature (everything a signed-only file does counts as checking).
enum class FileFailureStage { kNone, kDecryption, kVerification };

// Restores the body at the archive's position (the header's section gives its length, armour and
// compression) into output, which stays open. 0 when the file was restored, and verified when its
// header carries a MIC; otherwise a failure code (the last candidate's when no key opens the file:
// NextKeyCandidate, UnwrapSessionKey; the body's: DecryptBody, VerifyBody; the signature's:
// 0xC0ED0035, 0xC0ED003C, 0xC0ED003B, 0xC0ED003E, 0xC0ED0060 or the platform's, with messages
// 55, 58, 59, 61, 63, 67), with *stage telling where it failed. An encrypted-only file whose
// restored content does not give the section's nonzero content CRC fails with 0xC0ED007C
// (message 94). A signed section without MIC-Info is accepted only for a file that the list gives
// the size 0 (listedSize) and whose body is empty; any other fails with 0xC0ED0015 (message 40).
// A key context opened here goes to cache (when given) once it has opened the file's key. The
// output may be null (nothing written).
DWORD DecryptFile(FILE* archive, const FileHeader& header, const DecryptParameters* params, FileOutputStream* output,
                  ContextCache* cache, FileFailureStage* stage, uint32_t listedSize);

// The digest the synchronous reader computes for a MIC-Info hash name, compared exactly: "MD2",
// "MD5", "SHA1"; any other name gives 1000, which no provider knows.
ALG_ID SyncMicHashId(const char* name);

}  // namespace kv

#endif  // KVARCHIV_DECODE_ENGINE_DECRYPT_FILE_H_
