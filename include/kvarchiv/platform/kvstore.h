/* Store helpers of the platform stand-in: what an application uses to put certificates with their
 * private keys into the current user's "MY" store, to make a key pair with a self-signed
 * certificate, to list and delete entries, and to answer when a protected key needs its
 * passphrase.
 *
 * The store is a folder ($KVARCHIV_STORE, else $XDG_DATA_HOME/kvarchiv, else
 * ~/.local/share/kvarchiv, created with mode 0700). Each certificate is a file of its own; each
 * private key is a PKCS #8 PEM file with mode 0600 in the key container that the certificate's
 * key-provider information names ("Microsoft Enhanced Cryptographic Provider v1.0",
 * PROV_RSA_FULL, the key spec it was imported as). A key imported with a protection passphrase
 * is kept encrypted (AES-256-CBC, key from scrypt); other keys are kept in the clear, readable by
 * their owner only. Beside each certificate the store keeps the name the entry goes by (unique in
 * the store) and whether it is a trust anchor; a certificate may also be stored without a key (a
 * contact). Every file is written under a temporary name and renamed, so processes that use the
 * store at the same time never see half a file, and every change is made under the folder's lock.
 *
 * Text arguments are UTF-8. Every BOOL function leaves the reason of a failure as the last error. */
#ifndef KVARCHIV_PLATFORM_KVSTORE_H_
#define KVARCHIV_PLATFORM_KVSTORE_H_

#include "kvarchiv/platform/wincert.h"
#include "kvarchiv/platform/wintypes.h"

KV_EXTERN_C_BEGIN

/* The room the passphrase callback writes into, in bytes with the terminating null. */
#define KVSTORE_PASSPHRASE_SIZE 1024u
/* Attempts at a protected key's passphrase before the key is refused with NTE_INCORRECT_PASSWORD. */
#define KVSTORE_PASSPHRASE_ATTEMPTS 3u

/* Asked for the passphrase of the key in `container` (attempt 1, then 2 and 3 after a wrong
 * one): writes it, null-terminated, into passphrase (size bytes) and returns TRUE, or returns
 * FALSE to cancel (the key then fails with ERROR_CANCELLED). It runs on the thread that first uses
 * the key and must not use that key's provider context meanwhile; the buffer is wiped after use. */
typedef BOOL(WINAPI* KVSTORE_PASSPHRASE_CALLBACK)(void* context, LPCWSTR container, DWORD attempt, LPSTR passphrase,
                                                  DWORD size);

/* Registers the callback (null: none). Without one, a protected key fails with NTE_SILENT_CONTEXT
 * as if the context had been opened with CRYPT_SILENT; under CRYPT_SILENT it is never called. */
KVPLATFORM_API void WINAPI KvStoreSetPassphraseCallback(KVSTORE_PASSPHRASE_CALLBACK callback, void* context);

/* The store's folder, with its terminating null; size in bytes as CryptoAPI takes it (a null
 * buffer receives the size; a small one ERROR_MORE_DATA). ERROR_PATH_NOT_FOUND when no folder can
 * be named (no KVARCHIV_STORE, XDG_DATA_HOME or home folder). */
KVPLATFORM_API BOOL WINAPI KvStoreGetFolder(LPSTR path, DWORD* size);

/* Imports a certificate (PEM or DER file) with its RSA private key (a PEM file: PKCS #8, plain or
 * encrypted with key_password, or the traditional RSA form; null key_file: the certificate's file
 * holds the key too). key_spec is AT_KEYEXCHANGE (also for 0) or AT_SIGNATURE. A non-empty
 * protect_passphrase keeps the key encrypted under it. *stored (if given) receives the store's
 * context, which the caller frees. A certificate already present is replaced.
 * Errors: the file's (ERROR_FILE_NOT_FOUND ...); CRYPT_E_NOT_FOUND for a file without a
 * certificate or key; NTE_INCORRECT_PASSWORD for a wrong key_password; NTE_BAD_ALGID for a key
 * that is not RSA; NTE_BAD_PUBLIC_KEY when the key does not belong to the certificate. */
KVPLATFORM_API BOOL WINAPI KvStoreImportPem(LPCSTR certificate_file, LPCSTR key_file, LPCSTR key_password,
                                            DWORD key_spec, LPCSTR protect_passphrase, PCCERT_CONTEXT* stored);

/* The same from a PKCS #12 file and its password: its key and the certificate that belongs to it.
 * A wrong password: NTE_INCORRECT_PASSWORD; a file that is not PKCS #12: CRYPT_E_ASN1_BADTAG. */
KVPLATFORM_API BOOL WINAPI KvStoreImportPfx(LPCSTR pfx_file, LPCSTR password, DWORD key_spec, LPCSTR protect_passphrase,
                                            PCCERT_CONTEXT* stored);

/* Makes an RSA key pair of key_bits (0: 2048; 512 to 16384, a multiple of 8, else NTE_BAD_FLAGS)
 * and a self-signed X.509 v3 certificate for it: subject and issuer CN=common_name, a random
 * serial number, valid from now for valid_days (1 or more) days, key usage digitalSignature and
 * keyEncipherment, signed with SHA-256; and stores both as KvStoreImportPem does. */
KVPLATFORM_API BOOL WINAPI KvStoreCreateSelfSigned(LPCSTR common_name, DWORD key_bits, DWORD valid_days, DWORD key_spec,
                                                   LPCSTR protect_passphrase, PCCERT_CONTEXT* stored);

/* One entry of the store as KvStoreListEntries shows it. */
typedef struct _KVSTORE_ENTRY {
  PCCERT_CONTEXT certificate; /* valid during the callback; CertDuplicateCertificateContext keeps it */
  BYTE thumbprint[20];        /* SHA-1 of the encoded certificate */
  DWORD keySpec;              /* from its key-provider information; 0 without one */
  BOOL hasPrivateKey;         /* its key container holds the key for keySpec */
  BOOL keyProtected;          /* that key needs a passphrase */
  LPCSTR name;                /* the name the entry goes by: the one kept for it, else its
                                 subject's common name (valid during the callback) */
  BOOL trustAnchor;           /* imported as a trust anchor (KVSTORE_TRUST_ANCHOR) */
} KVSTORE_ENTRY;

/* Called once per entry; FALSE stops the listing. */
typedef BOOL(WINAPI* KVSTORE_ENTRY_CALLBACK)(const KVSTORE_ENTRY* entry, void* context);

/* Calls back for each certificate of the "MY" store, in the store's order. */
KVPLATFORM_API BOOL WINAPI KvStoreListEntries(KVSTORE_ENTRY_CALLBACK callback, void* context);

/* Deletes the certificate with this SHA-1 thumbprint (20 bytes) and, when no other certificate
 * of the store names it, the key container its key-provider information names. Not present:
 * CRYPT_E_NOT_FOUND. */
KVPLATFORM_API BOOL WINAPI KvStoreDeleteEntry(const BYTE* thumbprint, DWORD size);

/* Flag of KvStoreImportCertificate: the certificate is a trust anchor (a CA whose certificates the
 * user trusts). */
#define KVSTORE_TRUST_ANCHOR 0x1u

/* Imports a certificate (PEM or DER file) without a key: a contact, or with KVSTORE_TRUST_ANCHOR
 * a trust anchor. It goes by name (null or empty: its subject's common name), which must not be
 * taken by another entry (ERROR_ALREADY_EXISTS). The same certificate already present keeps its
 * key and gets the new name and flags. Errors as KvStoreImportPem's. */
KVPLATFORM_API BOOL WINAPI KvStoreImportCertificate(LPCSTR certificate_file, LPCSTR name, DWORD flags,
                                                    PCCERT_CONTEXT* stored);

/* Gives the entry with this SHA-1 thumbprint the name it goes by from now on, kept in the store.
 * ERROR_ALREADY_EXISTS when another entry goes by it; CRYPT_E_NOT_FOUND without the entry;
 * E_INVALIDARG for an empty name. */
KVPLATFORM_API BOOL WINAPI KvStoreSetEntryName(const BYTE* thumbprint, DWORD size, LPCSTR name);

/* Every change of the store (the import, creation, naming and deletion above) is made under an
 * exclusive lock of the store's folder, which these take and give up around several changes
 * that belong together (look up a name, then import under it). Holds nest within a process;
 * unlocking without a hold gives ERROR_NOT_LOCKED (158). */
KVPLATFORM_API BOOL WINAPI KvStoreLockFolder(void);
KVPLATFORM_API BOOL WINAPI KvStoreUnlockFolder(void);

/* Writes the private key of a store certificate again: encrypted under new_passphrase, or in
 * the clear for a null or empty one. A protected key is first opened with the passphrase the
 * callback gives (KVSTORE_PASSPHRASE_ATTEMPTS tries). The key file is replaced whole or not at
 * all. Errors: NTE_NO_KEY for a certificate without key-provider information, NTE_BAD_KEYSET or
 * NTE_NO_KEY when its container or key file is missing, NTE_INCORRECT_PASSWORD, ERROR_CANCELLED
 * or NTE_SILENT_CONTEXT when the current passphrase was wrong or not given. */
KVPLATFORM_API BOOL WINAPI KvStoreChangePassphrase(PCCERT_CONTEXT certificate, LPCSTR new_passphrase);

KV_EXTERN_C_END

#endif /* KVARCHIV_PLATFORM_KVSTORE_H_ */
