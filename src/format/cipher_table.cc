/*
 * Both lookups and the writable test scan one constant table from the top and stop at the first
 * match, while a separate switch turns an AES key length into an identifier.
 */
#include "format/cipher_table.h"

namespace kv {

// Row order counts: a lookup of "AES-CBC" by name stops at the 128-bit row, so the name alone
// cannot tell the key length.
const CipherEntry kCipherTable[9] = {
    {"DES-CBC", CALG_DES, DekParams::kIv},
    {"DES-EDE3-CBC", CALG_3DES, DekParams::kIv},
    {"RC2-CBC", CALG_RC2, DekParams::kRc2Parameters},
    {"IDEA-CBC", CALG_IDEA, DekParams::kIvKeyBits},
    {"CAST5-CBC", CALG_CAST5, DekParams::kIvKeyBits},
    {"CAST3-CBC", CALG_CAST3, DekParams::kIvKeyBits},
    {"AES-CBC", CALG_AES_128, DekParams::kIvKeyAndBlockBits},
    {"AES-CBC", CALG_AES_192, DekParams::kIvKeyAndBlockBits},
    {"AES-CBC", CALG_AES_256, DekParams::kIvKeyAndBlockBits},
};

BOOL IsWritableCipher(ALG_ID algId) { return FindCipherById(algId) != nullptr ? TRUE : FALSE; }

const CipherEntry* FindCipherById(ALG_ID algId) {
  for (const CipherEntry& entry : kCipherTable) {
    if (entry.algId == algId) return &entry;
  }
  return nullptr;
}

const CipherEntry* FindCipherByName(const char* name) {
  if (name == nullptr) return nullptr;
  for (const CipherEntry& entry : kCipherTable) {
    if (_stricmp(entry.dekName, name) == 0) return &entry;
  }
  return nullptr;
}

ALG_ID AesAlgorithmForKeyBits(DWORD keyBits) {
  switch (keyBits) {
    case 128:
      return CALG_AES_128;
    case 192:
      return CALG_AES_192;
    case 256:
      return CALG_AES_256;
    default:
      // CALG_AES has no row in the table, so IsWritableCipher gives FALSE for it.
      return CALG_AES;
  }
}

}  // namespace kv
