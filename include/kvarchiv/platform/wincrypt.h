/* CryptoAPI (advapi32) of the platform stand-in: provider contexts, session keys, RSA keys, key
 * blobs, hashes and signatures, with the Windows names, constants, layouts and error values.
 * Every function returns TRUE on success; on failure FALSE, with the reason as the thread's last
 * error (GetLastError). A handle that is unknown or already released gives ERROR_INVALID_HANDLE
 * (contexts), NTE_BAD_KEY (keys) or NTE_BAD_HASH (hashes). Functions that return data take the
 * buffer's size in bytes in their length argument: with a null buffer they store the size needed
 * and succeed; with a buffer that is too small they store it and fail with ERROR_MORE_DATA. */
#ifndef KVARCHIV_PLATFORM_WINCRYPT_H_
#define KVARCHIV_PLATFORM_WINCRYPT_H_

#include "kvarchiv/platform/wincert.h"
#include "kvarchiv/platform/wintypes.h"

KV_EXTERN_C_BEGIN

/* ---- Algorithm identifiers: class | type | sub-identifier. ---- */
#define ALG_CLASS_ANY 0u
#define ALG_CLASS_SIGNATURE (1u << 13)
#define ALG_CLASS_MSG_ENCRYPT (2u << 13)
#define ALG_CLASS_DATA_ENCRYPT (3u << 13)
#define ALG_CLASS_HASH (4u << 13)
#define ALG_CLASS_KEY_EXCHANGE (5u << 13)
#define ALG_CLASS_ALL (7u << 13)
#define GET_ALG_CLASS(x) ((x) & (7u << 13))

#define ALG_TYPE_ANY 0u
#define ALG_TYPE_DSS (1u << 9)
#define ALG_TYPE_RSA (2u << 9)
#define ALG_TYPE_BLOCK (3u << 9)
#define ALG_TYPE_STREAM (4u << 9)
#define GET_ALG_TYPE(x) ((x) & (15u << 9))
#define GET_ALG_SID(x) ((x)&511u)

#define CALG_MD2 0x00008001u
#define CALG_MD4 0x00008002u
#define CALG_MD5 0x00008003u
#define CALG_SHA 0x00008004u
#define CALG_SHA1 0x00008004u
#define CALG_MAC 0x00008005u
#define CALG_HMAC 0x00008009u
#define CALG_SHA_256 0x0000800Cu
#define CALG_SHA_384 0x0000800Du
#define CALG_SHA_512 0x0000800Eu
#define CALG_RSA_SIGN 0x00002400u
#define CALG_RSA_KEYX 0x0000A400u
#define CALG_DES 0x00006601u
#define CALG_RC2 0x00006602u
#define CALG_3DES 0x00006603u
#define CALG_DESX 0x00006604u
#define CALG_3DES_112 0x00006609u
#define CALG_AES_128 0x0000660Eu
#define CALG_AES_192 0x0000660Fu
#define CALG_AES_256 0x00006610u
#define CALG_AES 0x00006611u
#define CALG_RC4 0x00006801u
/* Block ciphers of the maker's providers. */
#define CALG_IDEA 0x00006605u
#define CALG_CAST5 0x00006606u
#define CALG_CAST3 0x00006640u

/* Key specs of a container's key pairs. */
#define AT_KEYEXCHANGE 1u
#define AT_SIGNATURE 2u

/* ---- Providers. ---- */
#define PROV_RSA_FULL 1u
#define PROV_RSA_SIG 2u
#define PROV_DSS 3u
#define PROV_FORTEZZA 4u
#define PROV_MS_EXCHANGE 5u
#define PROV_SSL 6u
#define PROV_RSA_SCHANNEL 12u
#define PROV_DSS_DH 13u
#define PROV_DH_SCHANNEL 18u
#define PROV_RSA_AES 24u
/* Type of the maker's symmetric provider. */
#define PROV_KORVALD_SYMMETRIC 101u

#define MS_DEF_PROV_A "Microsoft Base Cryptographic Provider v1.0"
#define MS_DEF_PROV_W L"Microsoft Base Cryptographic Provider v1.0"
#define MS_ENHANCED_PROV_A "Microsoft Enhanced Cryptographic Provider v1.0"
#define MS_ENHANCED_PROV_W L"Microsoft Enhanced Cryptographic Provider v1.0"
#define MS_ENH_RSA_AES_PROV_A "Microsoft Enhanced RSA and AES Cryptographic Provider"
#define MS_ENH_RSA_AES_PROV_W L"Microsoft Enhanced RSA and AES Cryptographic Provider"
#define KORVALD_ENHANCED_PROV_A "Korvald Enhanced Cryptographic Provider"
#define KORVALD_ENHANCED_PROV_W L"Korvald Enhanced Cryptographic Provider"
#define KORVALD_SYMMETRIC_PROV_A "Korvald Symmetric Cryptographic Provider"
#define KORVALD_SYMMETRIC_PROV_W L"Korvald Symmetric Cryptographic Provider"

/* CryptAcquireContext flags. */
#define CRYPT_VERIFYCONTEXT 0xF0000000u
#define CRYPT_NEWKEYSET 0x00000008u
#define CRYPT_DELETEKEYSET 0x00000010u
#define CRYPT_MACHINE_KEYSET 0x00000020u
#define CRYPT_SILENT 0x00000040u
#define CRYPT_DEFAULT_CONTAINER_OPTIONAL 0x00000080u

/* CryptGetDefaultProvider flags. */
#define CRYPT_MACHINE_DEFAULT 0x00000001u
#define CRYPT_USER_DEFAULT 0x00000002u

/* CryptGetProvParam parameters; PP_ENUMALGS starts again at the first algorithm with CRYPT_FIRST. */
#define PP_ENUMALGS 1u
#define PP_NAME 4u
#define PP_CONTAINER 6u
#define PP_PROVTYPE 16u
#define CRYPT_FIRST 1u
#define CRYPT_NEXT 2u

/* One algorithm of a provider as PP_ENUMALGS gives it: the default key length in bits (a digest's
 * size for hashes) and the algorithm's name with its null. */
typedef struct _PROV_ENUMALGS {
  ALG_ID aiAlgid;
  DWORD dwBitLen;
  DWORD dwNameLen;
  CHAR szName[20];
} PROV_ENUMALGS;

/* CryptGenKey and CryptImportKey flags; CryptGenKey takes the key length in bits in the upper
 * 16 bits (0: the provider's default). */
#define CRYPT_EXPORTABLE 0x00000001u
#define CRYPT_USER_PROTECTED 0x00000002u
#define CRYPT_CREATE_SALT 0x00000004u
#define CRYPT_UPDATE_KEY 0x00000008u
#define CRYPT_NO_SALT 0x00000010u
#define CRYPT_PREGEN 0x00000040u
#define CRYPT_ARCHIVABLE 0x00004000u
/* CryptEncrypt and CryptDecrypt flags (RSA keys). */
#define CRYPT_DECRYPT_RSA_NO_PADDING_CHECK 0x00000020u
#define CRYPT_OAEP 0x00000040u
/* CryptSignHash and CryptVerifySignature flags. */
#define CRYPT_NOHASHOID 0x00000001u

/* Key blobs. */
#define SIMPLEBLOB 0x1u
#define PUBLICKEYBLOB 0x6u
#define PRIVATEKEYBLOB 0x7u
#define PLAINTEXTKEYBLOB 0x8u
#define OPAQUEKEYBLOB 0x9u
#define PUBLICKEYBLOBEX 0xAu
#define SYMMETRICWRAPKEYBLOB 0xBu
#define CUR_BLOB_VERSION 2u

/* The 8-byte header of every key blob. A SIMPLEBLOB follows it with the ALG_ID of the exchange
 * algorithm and the key bytes, least significant byte first; PUBLICKEYBLOB and PRIVATEKEYBLOB
 * follow it with an RSAPUBKEY and the key's numbers, each least significant byte first. */
typedef struct _PUBLICKEYSTRUC {
  BYTE bType;
  BYTE bVersion;
  WORD reserved;
  ALG_ID aiKeyAlg;
} BLOBHEADER, PUBLICKEYSTRUC;

typedef struct _RSAPUBKEY {
  DWORD magic; /* "RSA1" (0x31415352) public, "RSA2" (0x32415352) private */
  DWORD bitlen;
  DWORD pubexp;
} RSAPUBKEY;

/* Key parameters. */
#define KP_IV 1u
#define KP_SALT 2u
#define KP_PADDING 3u
#define KP_MODE 4u
#define KP_MODE_BITS 5u
#define KP_PERMISSIONS 6u
#define KP_ALGID 7u
#define KP_BLOCKLEN 8u
#define KP_KEYLEN 9u
#define KP_SALT_EX 10u
#define KP_EFFECTIVE_KEYLEN 19u

#define PKCS5_PADDING 1u
#define RANDOM_PADDING 2u
#define ZERO_PADDING 3u

#define CRYPT_MODE_CBC 1u
#define CRYPT_MODE_ECB 2u
#define CRYPT_MODE_OFB 3u
#define CRYPT_MODE_CFB 4u
#define CRYPT_MODE_CTS 5u

/* Hash parameters. */
#define HP_ALGID 0x0001u
#define HP_HASHVAL 0x0002u
#define HP_HASHSIZE 0x0004u

/* Object identifier of RSA public keys in a CERT_PUBLIC_KEY_INFO. */
#define szOID_RSA_RSA "1.2.840.113549.1.1.1"

/* ---- Error values (HRESULTs, set as the last error). ---- */
#define NTE_BAD_UID ((DWORD)0x80090001u)
#define NTE_BAD_HASH ((DWORD)0x80090002u)
#define NTE_BAD_KEY ((DWORD)0x80090003u)
#define NTE_BAD_LEN ((DWORD)0x80090004u)
#define NTE_BAD_DATA ((DWORD)0x80090005u)
#define NTE_BAD_SIGNATURE ((DWORD)0x80090006u)
#define NTE_BAD_VER ((DWORD)0x80090007u)
#define NTE_BAD_ALGID ((DWORD)0x80090008u)
#define NTE_BAD_FLAGS ((DWORD)0x80090009u)
#define NTE_BAD_TYPE ((DWORD)0x8009000Au)
#define NTE_BAD_KEY_STATE ((DWORD)0x8009000Bu)
#define NTE_BAD_HASH_STATE ((DWORD)0x8009000Cu)
#define NTE_NO_KEY ((DWORD)0x8009000Du)
#define NTE_NO_MEMORY ((DWORD)0x8009000Eu)
#define NTE_EXISTS ((DWORD)0x8009000Fu)
#define NTE_PERM ((DWORD)0x80090010u)
#define NTE_NOT_FOUND ((DWORD)0x80090011u)
#define NTE_DOUBLE_ENCRYPT ((DWORD)0x80090012u)
#define NTE_BAD_PROVIDER ((DWORD)0x80090013u)
#define NTE_BAD_PROV_TYPE ((DWORD)0x80090014u)
#define NTE_BAD_PUBLIC_KEY ((DWORD)0x80090015u)
#define NTE_BAD_KEYSET ((DWORD)0x80090016u)
#define NTE_PROV_TYPE_NOT_DEF ((DWORD)0x80090017u)
#define NTE_PROV_TYPE_ENTRY_BAD ((DWORD)0x80090018u)
#define NTE_KEYSET_NOT_DEF ((DWORD)0x80090019u)
#define NTE_KEYSET_ENTRY_BAD ((DWORD)0x8009001Au)
#define NTE_PROV_TYPE_NO_MATCH ((DWORD)0x8009001Bu)
#define NTE_SIGNATURE_FILE_BAD ((DWORD)0x8009001Cu)
#define NTE_PROVIDER_DLL_FAIL ((DWORD)0x8009001Du)
#define NTE_PROV_DLL_NOT_FOUND ((DWORD)0x8009001Eu)
#define NTE_BAD_KEYSET_PARAM ((DWORD)0x8009001Fu)
#define NTE_FAIL ((DWORD)0x80090020u)
#define NTE_SYS_ERR ((DWORD)0x80090021u)
#define NTE_SILENT_CONTEXT ((DWORD)0x80090022u)
#define NTE_TOKEN_KEYSET_STORAGE_FULL ((DWORD)0x80090023u)
#define NTE_TEMPORARY_PROFILE ((DWORD)0x80090024u)
#define NTE_FIXEDPARAMETER ((DWORD)0x80090025u)
#define NTE_INVALID_HANDLE ((DWORD)0x80090026u)
#define NTE_INVALID_PARAMETER ((DWORD)0x80090027u)
#define NTE_BUFFER_TOO_SMALL ((DWORD)0x80090028u)
#define NTE_NOT_SUPPORTED ((DWORD)0x80090029u)
#define NTE_NO_MORE_ITEMS ((DWORD)0x8009002Au)
#define NTE_BUFFERS_OVERLAP ((DWORD)0x8009002Bu)
#define NTE_DECRYPTION_FAILURE ((DWORD)0x8009002Cu)
#define NTE_INTERNAL_ERROR ((DWORD)0x8009002Du)
#define NTE_UI_REQUIRED ((DWORD)0x8009002Eu)
#define NTE_INCORRECT_PASSWORD ((DWORD)0x80090033u)

#define CRYPT_E_MSG_ERROR ((DWORD)0x80091001u)
#define CRYPT_E_UNKNOWN_ALGO ((DWORD)0x80091002u)
#define CRYPT_E_OID_FORMAT ((DWORD)0x80091003u)
#define CRYPT_E_INVALID_MSG_TYPE ((DWORD)0x80091004u)
#define CRYPT_E_UNEXPECTED_ENCODING ((DWORD)0x80091005u)
#define CRYPT_E_AUTH_ATTR_MISSING ((DWORD)0x80091006u)
#define CRYPT_E_HASH_VALUE ((DWORD)0x80091007u)
#define CRYPT_E_INVALID_INDEX ((DWORD)0x80091008u)
#define CRYPT_E_ALREADY_DECRYPTED ((DWORD)0x80091009u)
#define CRYPT_E_NOT_DECRYPTED ((DWORD)0x8009100Au)
#define CRYPT_E_RECIPIENT_NOT_FOUND ((DWORD)0x8009100Bu)
#define CRYPT_E_CONTROL_TYPE ((DWORD)0x8009100Cu)
#define CRYPT_E_ISSUER_SERIALNUMBER ((DWORD)0x8009100Du)
#define CRYPT_E_SIGNER_NOT_FOUND ((DWORD)0x8009100Eu)
#define CRYPT_E_ATTRIBUTES_MISSING ((DWORD)0x8009100Fu)
#define CRYPT_E_STREAM_MSG_NOT_READY ((DWORD)0x80091010u)
#define CRYPT_E_STREAM_INSUFFICIENT_DATA ((DWORD)0x80091011u)
#define CRYPT_E_BAD_LEN ((DWORD)0x80092001u)
#define CRYPT_E_BAD_ENCODE ((DWORD)0x80092002u)
#define CRYPT_E_FILE_ERROR ((DWORD)0x80092003u)
#define CRYPT_E_NOT_FOUND ((DWORD)0x80092004u)
#define CRYPT_E_EXISTS ((DWORD)0x80092005u)
#define CRYPT_E_NO_PROVIDER ((DWORD)0x80092006u)
#define CRYPT_E_SELF_SIGNED ((DWORD)0x80092007u)
#define CRYPT_E_DELETED_PREV ((DWORD)0x80092008u)
#define CRYPT_E_NO_MATCH ((DWORD)0x80092009u)
#define CRYPT_E_UNEXPECTED_MSG_TYPE ((DWORD)0x8009200Au)
#define CRYPT_E_NO_KEY_PROPERTY ((DWORD)0x8009200Bu)
#define CRYPT_E_NO_DECRYPT_CERT ((DWORD)0x8009200Cu)
#define CRYPT_E_BAD_MSG ((DWORD)0x8009200Du)
#define CRYPT_E_NO_SIGNER ((DWORD)0x8009200Eu)
#define CRYPT_E_PENDING_CLOSE ((DWORD)0x8009200Fu)
#define CRYPT_E_REVOKED ((DWORD)0x80092010u)
#define CRYPT_E_ASN1_ERROR ((DWORD)0x80093100u)
#define CRYPT_E_ASN1_INTERNAL ((DWORD)0x80093101u)
#define CRYPT_E_ASN1_EOD ((DWORD)0x80093102u)
#define CRYPT_E_ASN1_CORRUPT ((DWORD)0x80093103u)
#define CRYPT_E_ASN1_LARGE ((DWORD)0x80093104u)
#define CRYPT_E_ASN1_CONSTRAINT ((DWORD)0x80093105u)
#define CRYPT_E_ASN1_MEMORY ((DWORD)0x80093106u)
#define CRYPT_E_ASN1_OVERFLOW ((DWORD)0x80093107u)
#define CRYPT_E_ASN1_BADPDU ((DWORD)0x80093108u)
#define CRYPT_E_ASN1_BADARGS ((DWORD)0x80093109u)
#define CRYPT_E_ASN1_BADREAL ((DWORD)0x8009310Au)
#define CRYPT_E_ASN1_BADTAG ((DWORD)0x8009310Bu)

/* ---- Provider contexts. ---- */

/* Opens a context of the named provider (null: the user's default of the type). Without
 * CRYPT_VERIFYCONTEXT it opens the key container `container` (null: the default container):
 * NTE_BAD_KEYSET when it does not exist, NTE_EXISTS when CRYPT_NEWKEYSET names one that does.
 * CRYPT_DELETEKEYSET deletes the container and returns no context. Unknown provider:
 * NTE_KEYSET_NOT_DEF; no default for the type: NTE_PROV_TYPE_NOT_DEF; a provider of another
 * type: NTE_PROV_TYPE_NO_MATCH. The context starts with one reference. */
KVPLATFORM_API BOOL WINAPI CryptAcquireContextW(HCRYPTPROV* context, LPCWSTR container, LPCWSTR provider,
                                                DWORD provider_type, DWORD flags);
KVPLATFORM_API BOOL WINAPI CryptAcquireContextA(HCRYPTPROV* context, LPCSTR container, LPCSTR provider,
                                                DWORD provider_type, DWORD flags);
/* Adds a reference; reserved must be null and flags 0. */
KVPLATFORM_API BOOL WINAPI CryptContextAddRef(HCRYPTPROV context, DWORD* reserved, DWORD flags);
/* Drops a reference; the handle is invalid once the last one is gone. Keys and hashes made in the
 * context stay usable until they are destroyed. */
KVPLATFORM_API BOOL WINAPI CryptReleaseContext(HCRYPTPROV context, DWORD flags);
/* Names the default provider of a type, CRYPT_MACHINE_DEFAULT or CRYPT_USER_DEFAULT; the size is in
 * bytes with the terminating null. */
KVPLATFORM_API BOOL WINAPI CryptGetDefaultProviderW(DWORD provider_type, DWORD* reserved, DWORD flags, LPWSTR name,
                                                    DWORD* name_bytes);
KVPLATFORM_API BOOL WINAPI CryptGetDefaultProviderA(DWORD provider_type, DWORD* reserved, DWORD flags, LPSTR name,
                                                    DWORD* name_bytes);
/* PP_NAME and PP_CONTAINER (narrow text with its null), PP_PROVTYPE (a DWORD), PP_ENUMALGS (the
 * next PROV_ENUMALGS; ERROR_NO_MORE_ITEMS after the last). */
KVPLATFORM_API BOOL WINAPI CryptGetProvParam(HCRYPTPROV context, DWORD param, BYTE* data, DWORD* data_bytes,
                                             DWORD flags);
/* Fills a buffer with random bytes from the operating system's generator. */
KVPLATFORM_API BOOL WINAPI CryptGenRandom(HCRYPTPROV context, DWORD length, BYTE* buffer);

/* ---- Keys. ---- */

/* A session key of a block cipher (CBC, no salt, chaining from an all-zero IV until KP_IV is set),
 * or with AT_KEYEXCHANGE / AT_SIGNATURE an RSA key pair that becomes the context's key for that
 * spec. An algorithm the provider does not offer: NTE_BAD_ALGID; a key length it does not offer:
 * NTE_BAD_FLAGS. */
KVPLATFORM_API BOOL WINAPI CryptGenKey(HCRYPTPROV context, ALG_ID algorithm, DWORD flags, HCRYPTKEY* key);
KVPLATFORM_API BOOL WINAPI CryptDestroyKey(HCRYPTKEY key);
/* KP_ALGID, KP_KEYLEN and KP_BLOCKLEN (bits) for every key; for session keys also KP_IV, KP_MODE,
 * KP_PADDING and, for RC2, KP_EFFECTIVE_KEYLEN. A parameter the key does not have: NTE_BAD_TYPE. */
KVPLATFORM_API BOOL WINAPI CryptGetKeyParam(HCRYPTKEY key, DWORD param, BYTE* data, DWORD* data_bytes, DWORD flags);
/* KP_IV (one block), KP_MODE (CRYPT_MODE_CBC only), KP_PADDING (PKCS5_PADDING only) and
 * KP_EFFECTIVE_KEYLEN (RC2, 1 to 1024 bits) of a session key; KP_IV and KP_EFFECTIVE_KEYLEN restart
 * the chaining. */
KVPLATFORM_API BOOL WINAPI CryptSetKeyParam(HCRYPTKEY key, DWORD param, const BYTE* data, DWORD flags);
/* A new handle to the context's key pair for a key spec; NTE_NO_KEY when it has none. A container
 * key that needs a passphrase fails with NTE_SILENT_CONTEXT in a context opened with CRYPT_SILENT. */
KVPLATFORM_API BOOL WINAPI CryptGetUserKey(HCRYPTPROV context, DWORD key_spec, HCRYPTKEY* key);
/* SIMPLEBLOB of a session key created with CRYPT_EXPORTABLE (else NTE_BAD_KEY_STATE) under an RSA
 * public key, or in the clear (no exchange key) where the provider allows it (else NTE_NO_KEY);
 * PUBLICKEYBLOB of an RSA key. Key pairs do not leave the provider. */
KVPLATFORM_API BOOL WINAPI CryptExportKey(HCRYPTKEY key, HCRYPTKEY exchange_key, DWORD blob_type, DWORD flags,
                                          BYTE* data, DWORD* data_bytes);
/* SIMPLEBLOB with a private exchange key (or in the clear where the provider allows it),
 * PUBLICKEYBLOB, or PRIVATEKEYBLOB, which becomes the context's key pair for its algorithm's spec.
 * A blob that does not open or does not fit its algorithm: NTE_BAD_DATA. */
KVPLATFORM_API BOOL WINAPI CryptImportKey(HCRYPTPROV context, const BYTE* data, DWORD data_bytes,
                                          HCRYPTKEY exchange_key, DWORD flags, HCRYPTKEY* key);
/* Imports an RSA SubjectPublicKeyInfo (X509_ASN_ENCODING) as a CALG_RSA_KEYX public key;
 * NTE_BAD_ALGID in a provider without RSA. */
KVPLATFORM_API BOOL WINAPI CryptImportPublicKeyInfo(HCRYPTPROV context, DWORD encoding, PCERT_PUBLIC_KEY_INFO info,
                                                    HCRYPTKEY* key);

/* Session keys: CBC chained across calls, in place. A call that is not final takes a multiple of
 * the block; the final one adds (encrypt) or checks and strips (decrypt) PKCS #5 padding and
 * restarts the chaining at the IV. Bad padding or length: NTE_BAD_DATA. RSA keys: PKCS #1 v1.5
 * of the whole buffer, the cipher text least significant byte first. A hash, when given, receives
 * the plain text. */
KVPLATFORM_API BOOL WINAPI CryptEncrypt(HCRYPTKEY key, HCRYPTHASH hash, BOOL final, DWORD flags, BYTE* data,
                                        DWORD* data_length, DWORD buffer_length);
KVPLATFORM_API BOOL WINAPI CryptDecrypt(HCRYPTKEY key, HCRYPTHASH hash, BOOL final, DWORD flags, BYTE* data,
                                        DWORD* data_length);

/* ---- Hashes and signatures. ---- */

/* CALG_MD2, CALG_MD4, CALG_MD5, CALG_SHA1 and, where the provider has SHA-2, CALG_SHA_256,
 * CALG_SHA_384 and CALG_SHA_512; no key. NTE_BAD_ALGID for what the provider lacks. */
KVPLATFORM_API BOOL WINAPI CryptCreateHash(HCRYPTPROV context, ALG_ID algorithm, HCRYPTKEY key, DWORD flags,
                                           HCRYPTHASH* hash);
/* NTE_BAD_HASH_STATE once the value has been read, set or signed. */
KVPLATFORM_API BOOL WINAPI CryptHashData(HCRYPTHASH hash, const BYTE* data, DWORD length, DWORD flags);
/* HP_ALGID, HP_HASHSIZE (DWORDs) and HP_HASHVAL, which finishes the hash. */
KVPLATFORM_API BOOL WINAPI CryptGetHashParam(HCRYPTHASH hash, DWORD param, BYTE* data, DWORD* data_bytes, DWORD flags);
/* HP_HASHVAL: the hash takes the given value (its size) as if it had computed it. */
KVPLATFORM_API BOOL WINAPI CryptSetHashParam(HCRYPTHASH hash, DWORD param, const BYTE* data, DWORD flags);
KVPLATFORM_API BOOL WINAPI CryptDestroyHash(HCRYPTHASH hash);
/* RSASSA-PKCS1-v1_5 over the hash's DigestInfo with the context's key pair for key_spec
 * (NTE_NO_KEY without one), least significant byte first; the description is ignored. */
KVPLATFORM_API BOOL WINAPI CryptSignHashW(HCRYPTHASH hash, DWORD key_spec, LPCWSTR description, DWORD flags,
                                          BYTE* signature, DWORD* signature_length);
KVPLATFORM_API BOOL WINAPI CryptSignHashA(HCRYPTHASH hash, DWORD key_spec, LPCSTR description, DWORD flags,
                                          BYTE* signature, DWORD* signature_length);
/* NTE_BAD_SIGNATURE when the signature (least significant byte first) does not verify. */
KVPLATFORM_API BOOL WINAPI CryptVerifySignatureW(HCRYPTHASH hash, const BYTE* signature, DWORD signature_length,
                                                 HCRYPTKEY public_key, LPCWSTR description, DWORD flags);
KVPLATFORM_API BOOL WINAPI CryptVerifySignatureA(HCRYPTHASH hash, const BYTE* signature, DWORD signature_length,
                                                 HCRYPTKEY public_key, LPCSTR description, DWORD flags);

#ifdef UNICODE
#define CryptAcquireContext CryptAcquireContextW
#define CryptGetDefaultProvider CryptGetDefaultProviderW
#define CryptSignHash CryptSignHashW
#define CryptVerifySignature CryptVerifySignatureW
#define MS_DEF_PROV MS_DEF_PROV_W
#define MS_ENHANCED_PROV MS_ENHANCED_PROV_W
#define MS_ENH_RSA_AES_PROV MS_ENH_RSA_AES_PROV_W
#else
#define CryptAcquireContext CryptAcquireContextA
#define CryptGetDefaultProvider CryptGetDefaultProviderA
#define CryptSignHash CryptSignHashA
#define CryptVerifySignature CryptVerifySignatureA
#define MS_DEF_PROV MS_DEF_PROV_A
#define MS_ENHANCED_PROV MS_ENHANCED_PROV_A
#define MS_ENH_RSA_AES_PROV MS_ENH_RSA_AES_PROV_A
#endif

KV_EXTERN_C_END

#endif /* KVARCHIV_PLATFORM_WINCRYPT_H_ */
