// Key containers in the store's folder: <store>/containers/<provider>/<container>/ (names escaped,
// folders with mode 0700), each holding the pair of a key spec in exchange.key or signature.key
// (PKCS #8 PEM, mode 0600). A container belongs to its provider, as on Windows.
#ifndef KVPLATFORM_CERTSTORE_CONTAINER_FILES_H_
#define KVPLATFORM_CERTSTORE_CONTAINER_FILES_H_

#include <string>

#include "crypto/secure_bytes.h"
#include "kvarchiv/platform/wintypes.h"

namespace kvplatform::certstore {

// The name of the user's default container (the empty name): the user's login name, as Windows
// names it.
std::wstring DefaultContainerName();

// The folder of a provider's container (the empty name is the default one); the provider as the
// provider table spells it. False when the store's folder cannot be named or a name is not text.
bool ContainerFolder(const std::wstring& provider, const std::wstring& name, std::string* folder);

// The file of a key spec's pair in a container's folder.
std::string KeyFile(const std::string& folder, DWORD key_spec);

// Makes the container's folder (and the store's). 0; NTE_EXISTS when it exists and exclusive is
// set; or a Win32 error.
DWORD MakeContainer(const std::string& folder, bool exclusive);

// Removes the container with its keys: 0, NTE_BAD_KEYSET when there is none, or a Win32 error.
DWORD DeleteContainer(const std::string& folder);

// Writes a key file through a temporary file and a rename, with mode 0600.
DWORD WriteKeyFile(const std::string& folder, DWORD key_spec, const crypto::SecureBytes& pem);

// Reads a key file: 0, NTE_BAD_KEYSET without the container, NTE_NO_KEY without the file, or a
// Win32 error.
DWORD ReadKeyFile(const std::string& folder, DWORD key_spec, crypto::SecureBytes* pem);

}  // namespace kvplatform::certstore

#endif  // KVPLATFORM_CERTSTORE_CONTAINER_FILES_H_
