// The DEK-Info header line: the session cipher of a file with its IV and, by cipher, the key
// length, the block length or the RC2 parameters.
#ifndef KVARCHIV_CRYPTO_DEK_INFO_H_
#define KVARCHIV_CRYPTO_DEK_INFO_H_

#include "base/binary_data.h"
#include "base/win.h"

namespace kv {

// The longest DEK-Info line written, with its CR LF.
constexpr unsigned kMaxDekInfoLine = 1024;

// Appends the DEK-Info line of a session key, with its CR LF, to out, e.g.
// "DEK-Info: AES-CBC,000102030405060708090A0B0C0D0E0F,256,128\r\n". FALSE for a
// key not in CBC mode, whose parameters cannot be read or whose algorithm is not writable, and
// when memory runs out.
BOOL FormatDekInfo(HCRYPTKEY key, BinaryData& out);

// Parses a whole "DEK-Info:" header line as the streaming reader does: names ignoring case, the
// IV in hexadecimal (RC2: the Base64 DER parameters), for AES the key and block bits, for IDEA and
// the CAST ciphers the key bits; a missing number is 0. For RC2 keyBits receives the effective
// length. FALSE for a cipher name outside the table or unusable RC2 parameters.
BOOL ParseDekInfo(const char* line, ALG_ID* algId, BinaryData& iv, DWORD* keyBits, DWORD* blockBits);

}  // namespace kv

#endif  // KVARCHIV_CRYPTO_DEK_INFO_H_
