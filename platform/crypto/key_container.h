// Key containers: the named places that hold a user's RSA key pairs, one per key spec. A context
// opened with a container name (without CRYPT_VERIFYCONTEXT) reaches its container through the
// active KeyContainerSource. The certificate store installs a source that keeps containers on
// disk; until one is installed, containers live in memory for the life of the process.
//
// How a container's key gets into a context: CryptAcquireContext asks the source to Open (or
// Create, or Delete) the container; the first CryptGetUserKey, CryptSignHash or private-key use
// of a key spec in that context asks it to LoadKey, with the context's CRYPT_SILENT flag, and the
// context keeps the key from then on. CryptGenKey (AT_KEYEXCHANGE, AT_SIGNATURE) and CryptImportKey
// (PRIVATEKEYBLOB) in such a context hand the new pair to StoreKey.
#ifndef KVPLATFORM_CRYPTO_KEY_CONTAINER_H_
#define KVPLATFORM_CRYPTO_KEY_CONTAINER_H_

#include <openssl/evp.h>

#include <string>

#include "kvarchiv/platform/wincrypt.h"

namespace kvplatform::crypto {

struct ContainerName {
  std::wstring provider;  // the provider's registered name, as the table spells it
  DWORD provider_type;
  std::wstring container;  // empty: the default container
};

// Called from any thread; an implementation locks itself. Results are 0 or a Windows error.
class KeyContainerSource {
 public:
  virtual ~KeyContainerSource() = default;

  // 0 when the container exists, else NTE_BAD_KEYSET.
  virtual DWORD Open(const ContainerName& name) = 0;
  // CRYPT_NEWKEYSET: makes an empty container; NTE_EXISTS when there is one.
  virtual DWORD Create(const ContainerName& name) = 0;
  // CRYPT_DELETEKEYSET: removes the container and its keys; NTE_BAD_KEYSET when there is none.
  virtual DWORD Delete(const ContainerName& name) = 0;
  // The key pair for key_spec (AT_KEYEXCHANGE or AT_SIGNATURE) in *key, a reference the caller
  // frees. NTE_NO_KEY when the container has none for that spec; NTE_SILENT_CONTEXT when the key
  // needs a passphrase and silent is set; NTE_BAD_KEYSET when the container is gone; another
  // NTE_ value when the key cannot be read (a refused passphrase, for example). A key is best
  // decoded into LibraryContext() (crypto/library_context.h).
  virtual DWORD LoadKey(const ContainerName& name, DWORD key_spec, bool silent, EVP_PKEY** key) = 0;
  // Keeps a pair made or imported in a context of the container (the source takes its own
  // reference); a source that cannot keep it returns the reason, and the call that made it fails.
  virtual DWORD StoreKey(const ContainerName& name, DWORD key_spec, EVP_PKEY* key) = 0;
};

// Makes `source` (not owned; it must outlive its use) the one every later acquire uses; null
// goes back to the in-memory containers. Returns the source that was active.
KeyContainerSource* InstallKeyContainerSource(KeyContainerSource* source);

// The active source.
KeyContainerSource& ActiveKeyContainerSource();

}  // namespace kvplatform::crypto

#endif  // KVPLATFORM_CRYPTO_KEY_CONTAINER_H_
