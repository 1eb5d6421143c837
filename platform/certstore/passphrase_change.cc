// KvStoreChangePassphrase: a stored key written again under a new passphrase, or in the clear.
#include <openssl/evp.h>

#include <cstring>
#include <string>

#include "certstore/cert_call.h"
#include "certstore/container_files.h"
#include "certstore/passphrase.h"
#include "certstore/private_key_file.h"
#include "certstore/store_helpers.h"
#include "crypto/providers.h"
#include "kvarchiv/platform/kvstore.h"

namespace kvplatform::certstore {
namespace {

// The key of pem, asking the callback for the current passphrase of a protected one.
DWORD OpenKey(const std::wstring& container, const crypto::SecureBytes& pem, EVP_PKEY** key) {
  if (!IsProtectedKey(pem)) return DecodePrivateKey(pem, nullptr, 0, key);
  for (DWORD attempt = 1; attempt <= KVSTORE_PASSPHRASE_ATTEMPTS; ++attempt) {
    crypto::SecureBytes passphrase;
    if (DWORD error = AskPassphrase(container, attempt, &passphrase)) return error;
    const DWORD error = DecodePrivateKey(pem, reinterpret_cast<const char*>(passphrase.data()), passphrase.size(), key);
    if (error != NTE_INCORRECT_PASSWORD) return error;
  }
  return NTE_INCORRECT_PASSWORD;
}

DWORD ChangePassphrase(PCCERT_CONTEXT certificate, LPCSTR new_passphrase) {
  if (certificate == nullptr) return ERROR_INVALID_PARAMETER;
  const std::optional<KeyProvInfo> info = KeyProvInfoOf(certificate);
  if (!info.has_value() || !info->has_container) return NTE_NO_KEY;
  const crypto::Provider* provider = info->has_provider ? crypto::FindProvider(info->provider) : nullptr;
  std::string folder;
  if (provider == nullptr || provider->type != info->provider_type ||
      !ContainerFolder(provider->name, info->container, &folder)) {
    return NTE_BAD_KEYSET;
  }
  const DWORD key_spec = info->key_spec == 0 ? AT_KEYEXCHANGE : info->key_spec;
  crypto::SecureBytes pem;
  if (DWORD error = ReadKeyFile(folder, key_spec, &pem)) return error;
  EVP_PKEY* key = nullptr;
  if (DWORD error = OpenKey(info->container, pem, &key)) return error;
  crypto::SecureBytes written;
  const size_t length = new_passphrase != nullptr ? std::strlen(new_passphrase) : 0;
  DWORD error = EncodePrivateKey(key, new_passphrase, length, &written);
  EVP_PKEY_free(key);
  // The key file is replaced through a temporary file and a rename: it is never half written.
  if (error == 0) error = WriteKeyFile(folder, key_spec, written);
  return error;
}

}  // namespace
}  // namespace kvplatform::certstore

extern "C" {

BOOL WINAPI KvStoreChangePassphrase(PCCERT_CONTEXT certificate, LPCSTR new_passphrase) {
  return kvplatform::certstore::CertCall(
      [&] { return kvplatform::certstore::ChangePassphrase(certificate, new_passphrase); });
}

}  // extern "C"
