// The algorithm table.
#include "crypto/algorithms.h"

#include <openssl/obj_mac.h>

#include <array>

namespace kvplatform::crypto {
namespace {

// Keeps the fixed facts about each cipher and digest in two constant tables and finds an entry by
// its ALG_ID. The lookups return pointers into these tables, so a result stays valid for the whole
// run and must not be freed. An identifier without a row gives null.
constexpr std::array<CipherAlgorithm, 7> kCiphers{{
    {CALG_DES, "DES-CBC", 8, 8, 8, true, false, "DES"},
    {CALG_3DES, "DES-EDE3-CBC", 8, 24, 24, true, false, "3DES"},
    {CALG_RC2, "RC2-CBC", 8, 5, 16, false, true, "RC2"},
    {CALG_CAST5, "CAST5-CBC", 8, 5, 16, false, false, "CAST5"},
    {CALG_AES_128, "AES-128-CBC", 16, 16, 16, false, false, "AES-128"},
    {CALG_AES_192, "AES-192-CBC", 16, 24, 24, false, false, "AES-192"},
    {CALG_AES_256, "AES-256-CBC", 16, 32, 32, false, false, "AES-256"},
}};

constexpr std::array<HashAlgorithm, 7> kHashes{{
    {CALG_MD2, nullptr, 16, NID_md2, "MD2"},
    {CALG_MD4, "MD4", 16, NID_md4, "MD4"},
    {CALG_MD5, "MD5", 16, NID_md5, "MD5"},
    {CALG_SHA1, "SHA1", 20, NID_sha1, "SHA-1"},
    {CALG_SHA_256, "SHA256", 32, NID_sha256, "SHA-256"},
    {CALG_SHA_384, "SHA384", 48, NID_sha384, "SHA-384"},
    {CALG_SHA_512, "SHA512", 64, NID_sha512, "SHA-512"},
}};

}  // namespace

const CipherAlgorithm* FindCipherAlgorithm(ALG_ID id) {
  for (const CipherAlgorithm& cipher : kCiphers) {
    if (cipher.id == id) return &cipher;
  }
  return nullptr;
}

const HashAlgorithm* FindHashAlgorithm(ALG_ID id) {
  for (const HashAlgorithm& hash : kHashes) {
    if (hash.id == id) return &hash;
  }
  return nullptr;
}

DWORD KeyBytesForBits(const CipherAlgorithm& cipher, DWORD bits) {
  // Whole bytes within the cipher's range are taken as they are: 40 bits give RC2 5 bytes, while
  // 44 bits give 0. For DES, 56 bits are 7 bytes and fail here, but 56 / 7 = 8 passes the parity
  // rule below, as 168 / 7 = 24 does for 3DES.
  if (bits % 8 == 0 && bits / 8 >= cipher.min_key_bytes && bits / 8 <= cipher.max_key_bytes) return bits / 8;
  // DES keys asked for by their strength: 56 bits in 8 bytes with parity.
  if (cipher.des_parity && bits % 7 == 0 && bits / 7 == cipher.max_key_bytes) return cipher.max_key_bytes;
  return 0;
}

}  // namespace kvplatform::crypto
