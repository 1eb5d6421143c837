// The body of one archived file, read from the archive's open stream in chunks of 1024 units
// (Base64 characters without line ends when armoured, bytes otherwise), restored into the output
// file chunk by chunk: decrypted in the encrypted modes, expanded when compressed, digested when
// the file is signed. Afterwards the archive stands right after the body's last unit.
#ifndef KVARCHIV_DECODE_ENGINE_DECRYPT_BODY_H_
#define KVARCHIV_DECODE_ENGINE_DECRYPT_BODY_H_

#include <cstdio>

#include "base/win.h"
#include "format/section_info.h"
#include "streams/file_output_stream.h"

namespace kv {

// output may be null: the content is then only checked. Decrypts the body with the session key (CBC chained across
// chunks, a carry of less than one block between them, padding removed with the last chunk), expands it when the
// section is compressed, writes it to output and hashes the content into digest when one is given. FALSE with the last
// error set: 0xC0ED0060 (message 55); 0xC0ED0025 when decompression cannot start (21), a chunk (23) or the end (22)
// does not expand; 0xC0ED0026 when a chunk cannot be read (38); the platform's error when a chunk cannot be decrypted
// (83); 0xC0ED0027 when writing fails (41); 0xC0ED003A when hashing fails (58). When crc is given it receives the
// content CRC of the restored bytes (the section header line's F7).
BOOL DecryptBody(FILE* archive, const SectionInfo& section, HCRYPTKEY key, FileOutputStream* output, HCRYPTHASH digest,
                 uint32_t* crc = nullptr);

// The same for a signed-only body, which is not encrypted: 0xC0ED0037 for decompression (21, 23,
// 22), 0xC0ED0038 for reading (37), 0xC0ED0039 for writing (42), 0xC0ED003A for hashing (58).
// Without a digest the content is restored unhashed.
BOOL VerifyBody(FILE* archive, const SectionInfo& section, HCRYPTHASH digest, FileOutputStream* output);

}  // namespace kv

#endif  // KVARCHIV_DECODE_ENGINE_DECRYPT_BODY_H_
