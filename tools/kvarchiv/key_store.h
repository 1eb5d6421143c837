// The store helpers the tool's store commands use: keys with their certificates in the current
// user's "MY" store. On Linux they are the stand-in platform's (a folder); on Windows the tool
// brings the same calls itself, over the system's "MY" store and CSP key containers
// (key_store_win32.cc), so the commands are written once.
#ifndef KVARCHIV_TOOL_KEY_STORE_H_
#define KVARCHIV_TOOL_KEY_STORE_H_

#include "kvarchiv/platform.h"

#ifdef _WIN32

#define KVSTORE_PASSPHRASE_SIZE 1024u
#define KVSTORE_PASSPHRASE_ATTEMPTS 3u
#define KVSTORE_TRUST_ANCHOR 0x1u

typedef BOOL(WINAPI* KVSTORE_PASSPHRASE_CALLBACK)(void* context, LPCWSTR container, DWORD attempt, LPSTR passphrase,
                                                  DWORD size);

typedef struct _KVSTORE_ENTRY {
  PCCERT_CONTEXT certificate;
  BYTE thumbprint[20];
  DWORD keySpec;
  BOOL hasPrivateKey;
  BOOL keyProtected;
  LPCSTR name;
  BOOL trustAnchor;
} KVSTORE_ENTRY;

typedef BOOL(WINAPI* KVSTORE_ENTRY_CALLBACK)(const KVSTORE_ENTRY* entry, void* context);

// Keys in CSP containers are guarded by the Windows account, not by a passphrase: the callback is
// never called, a protection passphrase is refused (ERROR_NOT_SUPPORTED) where one is asked for
// alone (keygen, passwd) and not applied where it is the file's own password (import).
void WINAPI KvStoreSetPassphraseCallback(KVSTORE_PASSPHRASE_CALLBACK callback, void* context);
// "the current user's MY store" in place of a folder.
BOOL WINAPI KvStoreGetFolder(LPSTR path, DWORD* size);
BOOL WINAPI KvStoreImportPem(LPCSTR certificate_file, LPCSTR key_file, LPCSTR key_password, DWORD key_spec,
                             LPCSTR protect_passphrase, PCCERT_CONTEXT* stored);
BOOL WINAPI KvStoreImportPfx(LPCSTR pfx_file, LPCSTR password, DWORD key_spec, LPCSTR protect_passphrase,
                             PCCERT_CONTEXT* stored);
BOOL WINAPI KvStoreCreateSelfSigned(LPCSTR common_name, DWORD key_bits, DWORD valid_days, DWORD key_spec,
                                    LPCSTR protect_passphrase, PCCERT_CONTEXT* stored);
BOOL WINAPI KvStoreListEntries(KVSTORE_ENTRY_CALLBACK callback, void* context);
BOOL WINAPI KvStoreDeleteEntry(const BYTE* thumbprint, DWORD size);
BOOL WINAPI KvStoreImportCertificate(LPCSTR certificate_file, LPCSTR name, DWORD flags, PCCERT_CONTEXT* stored);
BOOL WINAPI KvStoreSetEntryName(const BYTE* thumbprint, DWORD size, LPCSTR name);
// A named mutex of the user's session: processes that change the store at once take turns.
BOOL WINAPI KvStoreLockFolder(void);
BOOL WINAPI KvStoreUnlockFolder(void);
BOOL WINAPI KvStoreChangePassphrase(PCCERT_CONTEXT certificate, LPCSTR new_passphrase);

#endif  // _WIN32

namespace kvtool {

// Whether the store is a folder that --store and KVARCHIV_STORE name (Linux); on Windows it is
// the system's own and keys have no passphrase of their own.
#ifdef _WIN32
inline constexpr bool kStoreIsFolder = false;
#else
inline constexpr bool kStoreIsFolder = true;
#endif

}  // namespace kvtool

#endif  // KVARCHIV_TOOL_KEY_STORE_H_
