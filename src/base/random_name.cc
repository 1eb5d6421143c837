#include "base/random_name.h"

#include <openssl/crypto.h>

namespace kv {
namespace {

template <typename Char>
int MakePart(Char* out) {
  HCRYPTPROV provider = 0;
  // Any provider of the machine gives random bytes; the AES one stands in when the default is missing.
  if (!CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT) &&
      !CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT))
    return 0;
  BYTE bytes[kRandomNameDigits / 2];
  const BOOL made = CryptGenRandom(provider, sizeof bytes, bytes);
  const DWORD error = GetLastError();
  CryptReleaseContext(provider, 0);
  if (!made) {
    SetLastError(error);
    return 0;
  }
  static const char kDigits[] = "0123456789ABCDEF";
  for (unsigned i = 0; i < sizeof bytes; ++i) {
    out[2 * i] = static_cast<Char>(kDigits[bytes[i] >> 4]);
    out[2 * i + 1] = static_cast<Char>(kDigits[bytes[i] & 0x0F]);
  }
  out[kRandomNameDigits] = 0;
  OPENSSL_cleanse(bytes, sizeof bytes);
  return 1;
}

}  // namespace

int MakeRandomNamePart(char* out) { return MakePart(out); }
int MakeRandomNamePart(wchar_t* out) { return MakePart(out); }

}  // namespace kv
