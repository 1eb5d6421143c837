// The key-container source of this stand-in: every provider's containers live in the store's
// folder, so that keys outlast the process as on Windows. Installed when the library is loaded.
#include <memory>

#include "certstore/container_files.h"
#include "certstore/passphrase.h"
#include "certstore/private_key_file.h"
#include "certstore/store_files.h"
#include "crypto/key_container.h"
#include "kvarchiv/platform/kvstore.h"

namespace kvplatform::certstore {
namespace {

using crypto::ContainerName;

// A key file that holds no RSA key is a damaged container entry.
DWORD Decoded(DWORD error) { return error == CRYPT_E_NOT_FOUND ? NTE_KEYSET_ENTRY_BAD : error; }

// A protected key: refused under CRYPT_SILENT, else opened with what the callback gives.
DWORD OpenProtected(const ContainerName& name, const crypto::SecureBytes& pem, bool silent, EVP_PKEY** key) {
  if (silent) return NTE_SILENT_CONTEXT;
  const std::wstring shown = name.container.empty() ? DefaultContainerName() : name.container;
  for (DWORD attempt = 1; attempt <= KVSTORE_PASSPHRASE_ATTEMPTS; ++attempt) {
    crypto::SecureBytes passphrase;
    if (DWORD error = AskPassphrase(shown, attempt, &passphrase)) return error;
    const DWORD error = DecodePrivateKey(pem, reinterpret_cast<const char*>(passphrase.data()), passphrase.size(), key);
    if (error != NTE_INCORRECT_PASSWORD) return Decoded(error);
  }
  return NTE_INCORRECT_PASSWORD;
}

class DiskContainers final : public crypto::KeyContainerSource {
 public:
  DWORD Open(const ContainerName& name) override {
    std::string folder;
    return ContainerFolder(name.provider, name.container, &folder) && IsFolder(folder) ? 0 : NTE_BAD_KEYSET;
  }

  DWORD Create(const ContainerName& name) override {
    std::string folder;
    if (!ContainerFolder(name.provider, name.container, &folder)) return NTE_BAD_KEYSET_PARAM;
    return MakeContainer(folder, true);
  }

  DWORD Delete(const ContainerName& name) override {
    std::string folder;
    if (!ContainerFolder(name.provider, name.container, &folder)) return NTE_BAD_KEYSET;
    return DeleteContainer(folder);
  }

  DWORD LoadKey(const ContainerName& name, DWORD key_spec, bool silent, EVP_PKEY** key) override {
    std::string folder;
    if (!ContainerFolder(name.provider, name.container, &folder)) return NTE_BAD_KEYSET;
    crypto::SecureBytes pem;
    if (DWORD error = ReadKeyFile(folder, key_spec, &pem)) return error;
    if (IsProtectedKey(pem)) return OpenProtected(name, pem, silent, key);
    return Decoded(DecodePrivateKey(pem, nullptr, 0, key));
  }

  DWORD StoreKey(const ContainerName& name, DWORD key_spec, EVP_PKEY* key) override {
    std::string folder;
    if (!ContainerFolder(name.provider, name.container, &folder) || !IsFolder(folder)) return NTE_BAD_KEYSET;
    crypto::SecureBytes pem;
    if (DWORD error = EncodePrivateKey(key, nullptr, 0, &pem)) return error;
    return WriteKeyFile(folder, key_spec, pem);
  }
};

struct Installer {
  Installer() { crypto::InstallKeyContainerSource(new DiskContainers); }  // used until exit
};

const Installer installer;

}  // namespace
}  // namespace kvplatform::certstore
