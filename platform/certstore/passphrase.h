// The application's passphrase callback, and asking it.
#ifndef KVPLATFORM_CERTSTORE_PASSPHRASE_H_
#define KVPLATFORM_CERTSTORE_PASSPHRASE_H_

#include <string>

#include "crypto/secure_bytes.h"
#include "kvarchiv/platform/wintypes.h"

namespace kvplatform::certstore {

// Asks the registered callback for the passphrase of the key in container (attempt from 1):
// 0 with the text (without its null) in *passphrase, ERROR_CANCELLED when the callback declines,
// NTE_SILENT_CONTEXT when no callback is registered, since nobody can then be asked. The
// callback's buffer is wiped before this returns.
DWORD AskPassphrase(const std::wstring& container, DWORD attempt, crypto::SecureBytes* passphrase);

}  // namespace kvplatform::certstore

#endif  // KVPLATFORM_CERTSTORE_PASSPHRASE_H_
