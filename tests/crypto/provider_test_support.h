// Helpers of the provider-selection, certificate-context and cache tests: those of the store tests,
// key containers made through CryptoAPI, and a context's provider and references.
#ifndef KVARCHIV_TESTS_CRYPTO_PROVIDER_TEST_SUPPORT_H_
#define KVARCHIV_TESTS_CRYPTO_PROVIDER_TEST_SUPPORT_H_

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "../platform/cert_test_support.h"
#include "base/win.h"
#include "keys_test_support.h"

namespace kv::test {

// Store folders, tool certificates and key-provider information as the store tests have them.
using cert_test::CreateContext;
using cert_test::MakeIssued;
using cert_test::MakeSelfSigned;
using cert_test::SetKeyProvInfo;
using PrivateStore = cert_test::PrivateStoreFolder;

// Makes a key container of the enhanced provider with a 1024-bit pair for key_spec.
inline bool MakeContainer(const wchar_t* name, DWORD key_spec) {
  HCRYPTPROV context = 0;
  HCRYPTKEY key = 0;
  const bool ok = CryptAcquireContextW(&context, name, MS_ENHANCED_PROV_W, PROV_RSA_FULL, CRYPT_NEWKEYSET) &&
                  CryptGenKey(context, key_spec, 1024u << 16, &key);
  if (key != 0) CryptDestroyKey(key);
  if (context != 0) CryptReleaseContext(context, 0);
  return ok;
}

// A narrow text parameter of a context (PP_NAME, PP_CONTAINER).
inline std::string ProviderText(HCRYPTPROV context, DWORD param) {
  DWORD size = 0;
  if (!CryptGetProvParam(context, param, nullptr, &size, 0)) return "(none)";
  std::string text(size, '\0');
  if (!CryptGetProvParam(context, param, reinterpret_cast<BYTE*>(text.data()), &size, 0)) return "(none)";
  text.resize(size > 0 ? size - 1 : 0);
  return text;
}

// Whether the context holds exactly one more reference: one release works, the next finds it gone.
inline bool HoldsOneReference(HCRYPTPROV context) {
  if (!CryptReleaseContext(context, 0)) return false;
  return !CryptReleaseContext(context, 0) && GetLastError() == static_cast<DWORD>(ERROR_INVALID_HANDLE);
}

}  // namespace kv::test

#endif  // KVARCHIV_TESTS_CRYPTO_PROVIDER_TEST_SUPPORT_H_
