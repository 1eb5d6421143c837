// The session ciphers an archive can name in DEK-Info: their names, CryptoAPI identifiers and
// which parameters follow the name. Every cipher runs in CBC mode.
#ifndef KVARCHIV_FORMAT_CIPHER_TABLE_H_
#define KVARCHIV_FORMAT_CIPHER_TABLE_H_

#include "base/win.h"

namespace kv {

// What DEK-Info carries after the cipher name.
enum class DekParams {
  kIv,                 // IV
  kIvKeyBits,          // IV, key bits
  kIvKeyAndBlockBits,  // IV, key bits, block bits
  kRc2Parameters,      // Base64 of the DER RC2 parameters
};

struct CipherEntry {
  const char* dekName;  // name in DEK-Info
  ALG_ID algId;
  DekParams params;
};

// The nine writable ciphers, in table order (the three AES rows share their name).
extern const CipherEntry kCipherTable[9];

// TRUE for the nine identifiers of the table: the only session algorithms an encoder accepts.
BOOL IsWritableCipher(ALG_ID algId);

// The row of an identifier, or null when it is not writable.
const CipherEntry* FindCipherById(ALG_ID algId);

// The first row whose name equals name ignoring case (AES: its 128-bit row), or null.
const CipherEntry* FindCipherByName(const char* name);

// The AES identifier a reader uses for a key length: 128, 192 and 256 bits have their own, any
// other length the generic CALG_AES.
ALG_ID AesAlgorithmForKeyBits(DWORD keyBits);

}  // namespace kv

#endif  // KVARCHIV_FORMAT_CIPHER_TABLE_H_
