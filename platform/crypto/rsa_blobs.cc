// RSA key blobs to and from OpenSSL keys.
#include "crypto/rsa_blobs.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/param_build.h>

#include <memory>

#include "crypto/blob_layout.h"
#include "crypto/library_context.h"
#include "crypto/providers.h"

namespace kvplatform::crypto {
namespace {

using Number = std::unique_ptr<BIGNUM, decltype(&BN_clear_free)>;

// A number of the blob, `bytes` long, least significant byte first. Private numbers are kept in
// OpenSSL's secure heap and wiped when freed.
Number ReadNumber(const uint8_t*& at, size_t bytes) {
  Number number(BN_lebin2bn(at, static_cast<int>(bytes), BN_secure_new()), BN_clear_free);
  // Moving the caller's cursor lets successive calls walk through the blob's fields. Nothing is
  // bounded here, so the caller must have checked the blob's length first.
  at += bytes;
  return number;
}

}  // namespace

// Fetches the modulus and exponent from the key and lays them out behind the two fixed headers.
// The blob is not touched until both numbers are known to fit.
DWORD WritePublicKeyBlob(EVP_PKEY* key, ALG_ID algorithm, std::vector<uint8_t>* blob) {
  BIGNUM* modulus = nullptr;
  BIGNUM* exponent = nullptr;
  if (EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &modulus) != 1 ||
      EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_E, &exponent) != 1) {
    // If only the exponent failed, the modulus is already allocated and no Number owns it yet; if
    // the modulus failed, this frees null, which does nothing.
    BN_free(modulus);
    return NTE_BAD_KEY;
  }
  Number n(modulus, BN_clear_free), e(exponent, BN_clear_free);
  // 65537 takes 3 bytes and passes. The limit also keeps the cast of BN_get_word to a DWORD below
  // from losing bits.
  if (BN_num_bytes(e.get()) > 4) return NTE_BAD_KEY;
  const DWORD bits = static_cast<DWORD>(EVP_PKEY_get_bits(key));
  const size_t modulus_bytes = (bits + 7) / 8;
  blob->assign(kBlobHeaderBytes + kRsaPubKeyBytes + modulus_bytes, 0);
  uint8_t* at = blob->data();
  StoreBlobHeader(at, PUBLICKEYBLOB, algorithm);
  StoreLe32(at + kBlobHeaderBytes, kRsaPublicMagic);
  StoreLe32(at + kBlobHeaderBytes + 4, bits);
  StoreLe32(at + kBlobHeaderBytes + 8, static_cast<DWORD>(BN_get_word(e.get())));
  // A modulus with leading zero bytes is padded at the end of the field, its most significant
  // side, so the field is always filled.
  if (BN_bn2lebinpad(n.get(), at + kBlobHeaderBytes + kRsaPubKeyBytes, static_cast<int>(modulus_bytes)) < 0) {
    return NTE_BAD_KEY;
  }
  return 0;
}

// Checks sizes and ranges before any number is read. The caller's with_private decides which magic
// and which fields are expected, and *key is set only on success.
DWORD ReadRsaKeyBlob(const uint8_t* blob, size_t length, bool with_private, PKey* key) {
  if (length < kBlobHeaderBytes + kRsaPubKeyBytes) return NTE_BAD_DATA;
  const uint8_t* at = blob + kBlobHeaderBytes;
  const DWORD magic = LoadLe32(at);
  const DWORD bits = LoadLe32(at + 4);
  const DWORD public_exponent = LoadLe32(at + 8);
  at += kRsaPubKeyBytes;
  // A private blob needs a multiple of 16 bits because its primes take half the modulus length
  // each. The upper limit on bits also keeps the size computed below small.
  if (magic != (with_private ? kRsaPrivateMagic : kRsaPublicMagic) || bits < kMinRsaBits || bits > kMaxRsaBits ||
      bits % (with_private ? 16 : 8) != 0 || public_exponent == 0) {
    return NTE_BAD_DATA;
  }
  const size_t full = bits / 8;
  const size_t half = bits / 16;
  // With 1024 bits, full is 128 and half is 64, so 128 bytes follow the headers of a public blob
  // and 128 + 5 * 64 + 128 = 576 those of a private one. Bytes beyond that are ignored.
  const size_t needed = kBlobHeaderBytes + kRsaPubKeyBytes + full + (with_private ? 5 * half + full : 0);
  if (length < needed) return NTE_BAD_DATA;

  Number e(BN_new(), BN_clear_free);
  if (e == nullptr || BN_set_word(e.get(), public_exponent) != 1) return NTE_NO_MEMORY;
  Number n = ReadNumber(at, full);
  std::unique_ptr<OSSL_PARAM_BLD, decltype(&OSSL_PARAM_BLD_free)> build(OSSL_PARAM_BLD_new(), OSSL_PARAM_BLD_free);
  if (n == nullptr || build == nullptr || OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) != 1 ||
      OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_E, e.get()) != 1) {
    return NTE_NO_MEMORY;
  }
  // The private part, in the blob's order: p, q, d mod (p-1), d mod (q-1), q^-1 mod p, d.
  Number p(nullptr, BN_clear_free), q(nullptr, BN_clear_free), dp(nullptr, BN_clear_free), dq(nullptr, BN_clear_free),
      qinv(nullptr, BN_clear_free), d(nullptr, BN_clear_free);
  if (with_private) {
    // These reads must stay in the blob's order, as each one starts where the last ended; the
    // pushes below may come in any order.
    p = ReadNumber(at, half);
    q = ReadNumber(at, half);
    dp = ReadNumber(at, half);
    dq = ReadNumber(at, half);
    qinv = ReadNumber(at, half);
    d = ReadNumber(at, full);
    if (p == nullptr || q == nullptr || dp == nullptr || dq == nullptr || qinv == nullptr || d == nullptr ||
        OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_D, d.get()) != 1 ||
        OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_FACTOR1, p.get()) != 1 ||
        OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_FACTOR2, q.get()) != 1 ||
        OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_EXPONENT1, dp.get()) != 1 ||
        OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_EXPONENT2, dq.get()) != 1 ||
        OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_COEFFICIENT1, qinv.get()) != 1) {
      return NTE_NO_MEMORY;
    }
  }
  // The builder only refers to the pushed numbers until this call copies their values, which is
  // why p to d are declared outside the block that fills them.
  std::unique_ptr<OSSL_PARAM, decltype(&OSSL_PARAM_free)> params(OSSL_PARAM_BLD_to_param(build.get()), OSSL_PARAM_free);
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
      EVP_PKEY_CTX_new_from_name(LibraryContext(), "RSA", nullptr), EVP_PKEY_CTX_free);
  EVP_PKEY* made = nullptr;
  if (params == nullptr || context == nullptr || EVP_PKEY_fromdata_init(context.get()) != 1 ||
      EVP_PKEY_fromdata(context.get(), &made, with_private ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params.get()) !=
          1) {
    return NTE_BAD_DATA;
  }
  *key = AdoptKey(made);
  return 0;
}

}  // namespace kvplatform::crypto
