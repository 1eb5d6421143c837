// CryptSignHash and CryptVerifySignature: RSASSA-PKCS1-v1_5 over the hash's DigestInfo, the
// signature least significant byte first as CryptoAPI keeps it.
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <memory>
#include <vector>

#include "crypto/api_call.h"
#include "crypto/hash.h"
#include "crypto/rsa_key.h"
#include "crypto/rsa_operations.h"

namespace kvplatform::crypto {
namespace {

// The DER DigestInfo of the hash's value (which finishes the hash).
DWORD DigestInfoOf(Hash& hash, std::vector<uint8_t>* der) {
  uint8_t value[EVP_MAX_MD_SIZE];
  // Reading the value ends the hash, so callers do all their argument and size checks first. The
  // buffer is sized for the largest digest OpenSSL has, and only algorithm().size bytes of it are
  // used below.
  if (DWORD error = hash.Value(value)) return error;
  std::unique_ptr<X509_SIG, decltype(&X509_SIG_free)> info(X509_SIG_new(), X509_SIG_free);
  if (info == nullptr) return NTE_NO_MEMORY;
  X509_ALGOR* algorithm = nullptr;
  ASN1_OCTET_STRING* digest = nullptr;
  // Both pointers lead into info and stay owned by it: filling them fills the structure, and
  // freeing info frees them, so neither may be freed separately.
  X509_SIG_getm(info.get(), &algorithm, &digest);
  // V_ASN1_NULL writes an explicit NULL as the algorithm's parameters, which is the usual PKCS #1
  // v1.5 form. Leaving the parameters out would give different DER, and so signatures that other
  // implementations may refuse.
  if (X509_ALGOR_set0(algorithm, OBJ_nid2obj(hash.algorithm().digest_info_nid), V_ASN1_NULL, nullptr) != 1 ||
      ASN1_OCTET_STRING_set(digest, value, static_cast<int>(hash.algorithm().size)) != 1) {
    return NTE_NO_MEMORY;
  }
  // Starting from null makes i2d_X509_SIG allocate the buffer itself, which is then ours to
  // release with OPENSSL_free. For SHA-256 the result is 51 bytes: 19 of DER prefix and 32 of
  // digest.
  unsigned char* encoded = nullptr;
  const int length = i2d_X509_SIG(info.get(), &encoded);
  if (length <= 0) return NTE_NO_MEMORY;
  der->assign(encoded, encoded + length);
  OPENSSL_free(encoded);
  return 0;
}

DWORD Sign(HCRYPTHASH handle, DWORD key_spec, DWORD flags, BYTE* signature, DWORD* signature_length) {
  std::shared_ptr<Hash> hash = FindHash(handle);
  if (hash == nullptr) return NTE_BAD_HASH;
  if (signature_length == nullptr) return ERROR_INVALID_PARAMETER;
  if (flags != 0) return NTE_BAD_FLAGS;
  if (key_spec != AT_KEYEXCHANGE && key_spec != AT_SIGNATURE) return NTE_NO_KEY;
  PKey pair;
  // The private key comes from the context that the hash belongs to, chosen by key_spec; the
  // caller passes no key handle.
  if (DWORD error = hash->context().UserKey(key_spec, &pair)) return error;
  const DWORD size = static_cast<DWORD>(EVP_PKEY_get_size(pair.get()));
  // Answered before DigestInfoOf, so asking for the size, or bringing too small a buffer, leaves
  // the hash unfinished and the call can be repeated. With a 2048-bit key, a null buffer gives
  // success and 256, while a 128-byte buffer gives ERROR_MORE_DATA and 256.
  if (signature == nullptr || *signature_length < size) {
    const bool query = signature == nullptr;
    *signature_length = size;
    return query ? 0 : ERROR_MORE_DATA;
  }
  std::vector<uint8_t> digest_info, made;
  if (DWORD error = DigestInfoOf(*hash, &digest_info)) return error;
  if (DWORD error = RsaSign(pair.get(), digest_info, &made)) return error;
  // Reversed in our own vector, so the caller's buffer is not touched until signing has succeeded.
  ReverseBytes(made.data(), made.size());
  std::copy(made.begin(), made.end(), signature);
  *signature_length = size;
  return 0;
}

DWORD Verify(HCRYPTHASH handle, const BYTE* signature, DWORD signature_length, HCRYPTKEY public_key, DWORD flags) {
  std::shared_ptr<Hash> hash = FindHash(handle);
  if (hash == nullptr) return NTE_BAD_HASH;
  std::shared_ptr<RsaKey> key = FindKeyOf<RsaKey>(public_key);
  if (key == nullptr) return NTE_BAD_KEY;
  if (signature == nullptr) return ERROR_INVALID_PARAMETER;
  if (flags != 0) return NTE_BAD_FLAGS;
  std::vector<uint8_t> digest_info;
  // This finishes the hash whether or not the signature then proves right.
  if (DWORD error = DigestInfoOf(*hash, &digest_info)) return error;
  // A copy, because the caller's bytes are const and ReverseBytes works in place. The length is
  // not checked here but handed on to RsaVerify as given.
  std::vector<uint8_t> standard(signature, signature + signature_length);
  ReverseBytes(standard.data(), standard.size());
  return RsaVerify(key->pkey(), digest_info, standard.data(), standard.size());
}

}  // namespace
}  // namespace kvplatform::crypto

using namespace kvplatform::crypto;

extern "C" {

// The unnamed description string is ignored. It is the one argument whose type differs between the
// W and A forms, so both can run the same Sign under the same operation.
BOOL WINAPI CryptSignHashW(HCRYPTHASH hash, DWORD key_spec, LPCWSTR, DWORD flags, BYTE* signature,
                           DWORD* signature_length) {
  return CryptCall(Operation::kSignHash, [&] { return Sign(hash, key_spec, flags, signature, signature_length); });
}

BOOL WINAPI CryptSignHashA(HCRYPTHASH hash, DWORD key_spec, LPCSTR, DWORD flags, BYTE* signature,
                           DWORD* signature_length) {
  return CryptCall(Operation::kSignHash, [&] { return Sign(hash, key_spec, flags, signature, signature_length); });
}

BOOL WINAPI CryptVerifySignatureW(HCRYPTHASH hash, const BYTE* signature, DWORD signature_length, HCRYPTKEY public_key,
                                  LPCWSTR, DWORD flags) {
  return CryptCall(Operation::kVerifySignature,
                   [&] { return Verify(hash, signature, signature_length, public_key, flags); });
}

BOOL WINAPI CryptVerifySignatureA(HCRYPTHASH hash, const BYTE* signature, DWORD signature_length, HCRYPTKEY public_key,
                                  LPCSTR, DWORD flags) {
  return CryptCall(Operation::kVerifySignature,
                   [&] { return Verify(hash, signature, signature_length, public_key, flags); });
}

}  // extern "C"
