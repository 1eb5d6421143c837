// The algorithms the stand-in knows: block ciphers for session keys, digests, and RSA.
#ifndef KVPLATFORM_CRYPTO_ALGORITHMS_H_
#define KVPLATFORM_CRYPTO_ALGORITHMS_H_

#include "kvarchiv/platform/wincrypt.h"

namespace kvplatform::crypto {

struct CipherAlgorithm {
  ALG_ID id;
  const char* openssl_name;  // CBC mode
  DWORD block_bytes;
  DWORD min_key_bytes;  // equal to max_key_bytes for ciphers of one key length
  DWORD max_key_bytes;
  bool des_parity;          // the key length counts the parity bits; CryptGenKey also takes it without them
  bool effective_length;    // RC2: the effective key length is a parameter of its own
  const char* listed_name;  // as PP_ENUMALGS names it
};

struct HashAlgorithm {
  ALG_ID id;
  const char* openssl_name;  // null: MD2, which comes from Nettle
  DWORD size;
  int digest_info_nid;      // the algorithm of its DigestInfo in a signature
  const char* listed_name;  // as PP_ENUMALGS names it
};

// The cipher or digest of an identifier; null for anything else (IDEA and CAST3 included).
const CipherAlgorithm* FindCipherAlgorithm(ALG_ID id);
const HashAlgorithm* FindHashAlgorithm(ALG_ID id);

inline bool IsRsaAlgorithm(ALG_ID id) { return id == CALG_RSA_KEYX || id == CALG_RSA_SIGN; }

// The key length in bytes that CryptGenKey's requested bits (nonzero) give for a cipher, or 0 when
// the cipher has no such length.
DWORD KeyBytesForBits(const CipherAlgorithm& cipher, DWORD bits);

}  // namespace kvplatform::crypto

#endif  // KVPLATFORM_CRYPTO_ALGORITHMS_H_
