/* CryptoAPI and certificate types shared by the interface: handles, algorithm identifiers, blobs,
 * CERT_INFO and CERT_CONTEXT with the Windows layouts; then the certificate and store functions
 * (crypt32) with their Windows names, constants and results. Functions that fail leave the reason
 * as the thread's last error (GetLastError). A context or store handle that is not live is refused
 * with E_INVALIDARG instead of being followed. */
#ifndef KVARCHIV_PLATFORM_WINCERT_H_
#define KVARCHIV_PLATFORM_WINCERT_H_

#include "kvarchiv/platform/wintypes.h"

KV_EXTERN_C_BEGIN

typedef ULONG_PTR HCRYPTPROV;
typedef ULONG_PTR HCRYPTKEY;
typedef ULONG_PTR HCRYPTHASH;
typedef unsigned int ALG_ID;
typedef void* HCERTSTORE;

#define X509_ASN_ENCODING 0x00000001u
#define PKCS_7_ASN_ENCODING 0x00010000u

typedef struct _CRYPTOAPI_BLOB {
  DWORD cbData;
  BYTE* pbData;
} CRYPT_INTEGER_BLOB, *PCRYPT_INTEGER_BLOB, CRYPT_UINT_BLOB, *PCRYPT_UINT_BLOB, CRYPT_OBJID_BLOB, *PCRYPT_OBJID_BLOB,
    CERT_NAME_BLOB, *PCERT_NAME_BLOB, CERT_RDN_VALUE_BLOB, *PCERT_RDN_VALUE_BLOB, CERT_BLOB, *PCERT_BLOB, CRL_BLOB,
    *PCRL_BLOB, DATA_BLOB, *PDATA_BLOB, CRYPT_DATA_BLOB, *PCRYPT_DATA_BLOB, CRYPT_HASH_BLOB, *PCRYPT_HASH_BLOB,
    CRYPT_DIGEST_BLOB, *PCRYPT_DIGEST_BLOB, CRYPT_DER_BLOB, *PCRYPT_DER_BLOB, CRYPT_ATTR_BLOB, *PCRYPT_ATTR_BLOB;

typedef struct _CRYPT_BIT_BLOB {
  DWORD cbData;
  BYTE* pbData;
  DWORD cUnusedBits;
} CRYPT_BIT_BLOB, *PCRYPT_BIT_BLOB;

typedef struct _CRYPT_ALGORITHM_IDENTIFIER {
  LPSTR pszObjId;
  CRYPT_OBJID_BLOB Parameters;
} CRYPT_ALGORITHM_IDENTIFIER, *PCRYPT_ALGORITHM_IDENTIFIER;

typedef struct _CERT_PUBLIC_KEY_INFO {
  CRYPT_ALGORITHM_IDENTIFIER Algorithm;
  CRYPT_BIT_BLOB PublicKey;
} CERT_PUBLIC_KEY_INFO, *PCERT_PUBLIC_KEY_INFO;

typedef struct _CERT_EXTENSION {
  LPSTR pszObjId;
  BOOL fCritical;
  CRYPT_OBJID_BLOB Value;
} CERT_EXTENSION, *PCERT_EXTENSION;

typedef struct _CERT_INFO {
  DWORD dwVersion;
  CRYPT_INTEGER_BLOB SerialNumber; /* least significant byte first */
  CRYPT_ALGORITHM_IDENTIFIER SignatureAlgorithm;
  CERT_NAME_BLOB Issuer; /* DER of the issuer Name */
  FILETIME NotBefore;
  FILETIME NotAfter;
  CERT_NAME_BLOB Subject; /* DER of the subject Name */
  CERT_PUBLIC_KEY_INFO SubjectPublicKeyInfo;
  CRYPT_BIT_BLOB IssuerUniqueId;
  CRYPT_BIT_BLOB SubjectUniqueId;
  DWORD cExtension;
  PCERT_EXTENSION rgExtension;
} CERT_INFO, *PCERT_INFO;

typedef struct _CERT_CONTEXT {
  DWORD dwCertEncodingType;
  BYTE* pbCertEncoded;
  DWORD cbCertEncoded;
  PCERT_INFO pCertInfo;
  HCERTSTORE hCertStore;
} CERT_CONTEXT, *PCERT_CONTEXT;
typedef const CERT_CONTEXT* PCCERT_CONTEXT;

typedef ULONG_PTR HCRYPTPROV_LEGACY;

/* Errors of the certificate functions that are not CryptoAPI's own (those, CRYPT_E_NOT_FOUND,
 * CRYPT_E_EXISTS, CRYPT_E_ASN1_* among them, are in wincrypt.h). */
#define E_ACCESSDENIED ((DWORD)0x80070005u)
#define E_OUTOFMEMORY ((DWORD)0x8007000Eu)
#define E_INVALIDARG ((DWORD)0x80070057u)

/* Certificate versions in CERT_INFO.dwVersion. */
#define CERT_V1 0u
#define CERT_V2 1u
#define CERT_V3 2u

/* Object identifiers the functions below read. */
#define szOID_COMMON_NAME "2.5.4.3"
#define szOID_ORGANIZATION_NAME "2.5.4.10"
#define szOID_ORGANIZATIONAL_UNIT_NAME "2.5.4.11"
#define szOID_RSA_emailAddr "1.2.840.113549.1.9.1"
#define szOID_SUBJECT_KEY_IDENTIFIER "2.5.29.14"
#define szOID_KEY_USAGE "2.5.29.15"
#define szOID_BASIC_CONSTRAINTS2 "2.5.29.19"

/* ---- Certificate contexts. ---- */

/* Property identifiers. */
#define CERT_KEY_PROV_INFO_PROP_ID 2u
#define CERT_SHA1_HASH_PROP_ID 3u
#define CERT_HASH_PROP_ID CERT_SHA1_HASH_PROP_ID
#define CERT_FRIENDLY_NAME_PROP_ID 11u
#define CERT_ARCHIVED_PROP_ID 19u
#define CERT_FIRST_USER_PROP_ID 0x00008000u
#define CERT_LAST_USER_PROP_ID 0x0000FFFFu

/* One provider parameter of a key-provider information record. */
typedef struct _CRYPT_KEY_PROV_PARAM {
  DWORD dwParam;
  BYTE* pbData;
  DWORD cbData;
  DWORD dwFlags;
} CRYPT_KEY_PROV_PARAM, *PCRYPT_KEY_PROV_PARAM;

/* The CERT_KEY_PROV_INFO_PROP_ID property: where the certificate's private key lives. */
typedef struct _CRYPT_KEY_PROV_INFO {
  LPWSTR pwszContainerName;
  LPWSTR pwszProvName;
  DWORD dwProvType;
  DWORD dwFlags;
  DWORD cProvParam;
  PCRYPT_KEY_PROV_PARAM rgProvParam;
  DWORD dwKeySpec; /* AT_KEYEXCHANGE or AT_SIGNATURE */
} CRYPT_KEY_PROV_INFO, *PCRYPT_KEY_PROV_INFO;

/* A context of the DER certificate (the encoding must include X509_ASN_ENCODING, else
 * E_INVALIDARG), in no store, with one reference. Bytes that are not a certificate fail with
 * CRYPT_E_ASN1_BADTAG (not a SEQUENCE), CRYPT_E_ASN1_EOD (cut short) or CRYPT_E_ASN1_CORRUPT. */
KVPLATFORM_API PCCERT_CONTEXT WINAPI CertCreateCertificateContext(DWORD encoding, const BYTE* encoded, DWORD size);
/* One more reference to the same context (the same pointer); null for null. */
KVPLATFORM_API PCCERT_CONTEXT WINAPI CertDuplicateCertificateContext(PCCERT_CONTEXT context);
/* Drops a reference; the context is gone with the last. TRUE, also for null; FALSE with
 * E_INVALIDARG for a pointer that is not a live context. */
KVPLATFORM_API BOOL WINAPI CertFreeCertificateContext(PCCERT_CONTEXT context);

/* CERT_KEY_PROV_INFO_PROP_ID (a CRYPT_KEY_PROV_INFO with everything it points to in the same
 * buffer), CERT_SHA1_HASH_PROP_ID (the 20-byte SHA-1 of the encoded certificate) and any other
 * property set as bytes. Sizes follow the CryptoAPI protocol: a null buffer receives the size, a
 * small one ERROR_MORE_DATA with the size. A property the context lacks: CRYPT_E_NOT_FOUND. */
KVPLATFORM_API BOOL WINAPI CertGetCertificateContextProperty(PCCERT_CONTEXT context, DWORD property, void* data,
                                                             DWORD* size);
/* Sets a property: a CRYPT_KEY_PROV_INFO* for CERT_KEY_PROV_INFO_PROP_ID, a CRYPT_DATA_BLOB* for the
 * others; null data removes it. In the "MY" store the key-provider information is kept on disk. */
KVPLATFORM_API BOOL WINAPI CertSetCertificateContextProperty(PCCERT_CONTEXT context, DWORD property, DWORD flags,
                                                             const void* data);

/* CertGetNameString types and flags. */
#define CERT_NAME_EMAIL_TYPE 1u
#define CERT_NAME_RDN_TYPE 2u
#define CERT_NAME_ATTR_TYPE 3u
#define CERT_NAME_SIMPLE_DISPLAY_TYPE 4u
#define CERT_NAME_FRIENDLY_DISPLAY_TYPE 5u
#define CERT_NAME_ISSUER_FLAG 0x1u

/* A name of the subject (issuer with CERT_NAME_ISSUER_FLAG): SIMPLE_DISPLAY the first common
 * name, else organizational unit, organization or e-mail address; FRIENDLY_DISPLAY the friendly
 * name property, else the simple display name; ATTR_TYPE the attribute whose OID text type_para
 * names; EMAIL_TYPE the e-mail address. The result counts the characters written with the
 * terminating null (size 0 or a null buffer: the count needed); a name that does not fit is cut;
 * no such name gives the empty text and 1. */
KVPLATFORM_API DWORD WINAPI CertGetNameStringA(PCCERT_CONTEXT context, DWORD type, DWORD flags, void* type_para,
                                               LPSTR name, DWORD size);
KVPLATFORM_API DWORD WINAPI CertGetNameStringW(PCCERT_CONTEXT context, DWORD type, DWORD flags, void* type_para,
                                               LPWSTR name, DWORD size);

/* TRUE when two serial numbers (least significant byte first) are the same integer: extra
 * sign bytes (0x00 after a positive, 0xFF after a negative number) do not count. */
KVPLATFORM_API BOOL WINAPI CertCompareIntegerBlob(PCRYPT_INTEGER_BLOB a, PCRYPT_INTEGER_BLOB b);
/* TRUE when two certificates have the same issuer (bytes) and serial number (as integers). */
KVPLATFORM_API BOOL WINAPI CertCompareCertificate(DWORD encoding, PCERT_INFO a, PCERT_INFO b);

/* ---- Stores. ---- */

/* Store providers: small numbers in place of the name, or the names. */
#define CERT_STORE_PROV_MEMORY ((LPCSTR)(ULONG_PTR)2)
#define CERT_STORE_PROV_SYSTEM_A ((LPCSTR)(ULONG_PTR)9)
#define CERT_STORE_PROV_SYSTEM_W ((LPCSTR)(ULONG_PTR)10)
#define CERT_STORE_PROV_SYSTEM CERT_STORE_PROV_SYSTEM_W
#define sz_CERT_STORE_PROV_MEMORY "Memory"
#define sz_CERT_STORE_PROV_SYSTEM "System"

/* CertOpenStore flags. */
#define CERT_STORE_NO_CRYPT_RELEASE_FLAG 0x00000001u
#define CERT_STORE_DEFER_CLOSE_UNTIL_LAST_FREE_FLAG 0x00000004u
#define CERT_STORE_DELETE_FLAG 0x00000010u
#define CERT_STORE_ENUM_ARCHIVED_FLAG 0x00000200u
#define CERT_STORE_MAXIMUM_ALLOWED_FLAG 0x00001000u
#define CERT_STORE_CREATE_NEW_FLAG 0x00002000u
#define CERT_STORE_OPEN_EXISTING_FLAG 0x00004000u
#define CERT_STORE_READONLY_FLAG 0x00008000u
#define CERT_SYSTEM_STORE_LOCATION_MASK 0x00FF0000u
#define CERT_SYSTEM_STORE_LOCATION_SHIFT 16
#define CERT_SYSTEM_STORE_CURRENT_USER_ID 1u
#define CERT_SYSTEM_STORE_LOCAL_MACHINE_ID 2u
#define CERT_SYSTEM_STORE_CURRENT_USER (CERT_SYSTEM_STORE_CURRENT_USER_ID << CERT_SYSTEM_STORE_LOCATION_SHIFT)
#define CERT_SYSTEM_STORE_LOCAL_MACHINE (CERT_SYSTEM_STORE_LOCAL_MACHINE_ID << CERT_SYSTEM_STORE_LOCATION_SHIFT)

/* CertCloseStore flags. */
#define CERT_CLOSE_STORE_FORCE_FLAG 0x1u
#define CERT_CLOSE_STORE_CHECK_FLAG 0x2u

/* How CertAdd*ToStore treats a certificate the store already holds (the same encoded bytes). */
#define CERT_STORE_ADD_NEW 1u
#define CERT_STORE_ADD_USE_EXISTING 2u
#define CERT_STORE_ADD_REPLACE_EXISTING 3u
#define CERT_STORE_ADD_ALWAYS 4u
#define CERT_STORE_ADD_REPLACE_EXISTING_INHERIT_PROPERTIES 5u
#define CERT_STORE_ADD_NEWER 6u
#define CERT_STORE_ADD_NEWER_INHERIT_PROPERTIES 7u

/* A memory store (CERT_STORE_PROV_MEMORY, para unused) or a system store (CERT_STORE_PROV_SYSTEM_W
 * with a wide name, _A with a narrow one). The one system store is the current user's "MY"
 * (CERT_SYSTEM_STORE_CURRENT_USER, the name compared ignoring case); it lives in a folder, read
 * when the store is opened: $KVARCHIV_STORE, else $XDG_DATA_HOME/kvarchiv, else
 * ~/.local/share/kvarchiv. Another location: E_INVALIDARG; another name: ERROR_FILE_NOT_FOUND.
 * Archived certificates are left out of enumerations and searches unless
 * CERT_STORE_ENUM_ARCHIVED_FLAG is given; CERT_STORE_READONLY_FLAG refuses changes with
 * E_ACCESSDENIED. The provider handle is not used. */
KVPLATFORM_API HCERTSTORE WINAPI CertOpenStore(LPCSTR store_provider, DWORD encoding, HCRYPTPROV_LEGACY provider,
                                               DWORD flags, const void* para);
/* The current user's system store of that name. */
KVPLATFORM_API HCERTSTORE WINAPI CertOpenSystemStoreA(HCRYPTPROV_LEGACY provider, LPCSTR name);
KVPLATFORM_API HCERTSTORE WINAPI CertOpenSystemStoreW(HCRYPTPROV_LEGACY provider, LPCWSTR name);
/* One more reference to the store handle. */
KVPLATFORM_API HCERTSTORE WINAPI CertDuplicateStore(HCERTSTORE store);
/* Drops a reference to the handle. Contexts taken from the store stay valid until they are freed.
 * With CERT_CLOSE_STORE_CHECK_FLAG the result is FALSE with CRYPT_E_PENDING_CLOSE while such
 * contexts are still held (the store is closed all the same). TRUE for null. */
KVPLATFORM_API BOOL WINAPI CertCloseStore(HCERTSTORE store, DWORD flags);

/* Adds a copy of the context (its encoded bytes and properties) to the store, by the disposition;
 * *added (if given) receives the store's context, which the caller frees. CERT_STORE_ADD_NEW with
 * the certificate present: CRYPT_E_EXISTS. Adding to "MY" writes the certificate to its folder. */
KVPLATFORM_API BOOL WINAPI CertAddCertificateContextToStore(HCERTSTORE store, PCCERT_CONTEXT context, DWORD disposition,
                                                            PCCERT_CONTEXT* added);
KVPLATFORM_API BOOL WINAPI CertAddEncodedCertificateToStore(HCERTSTORE store, DWORD encoding, const BYTE* encoded,
                                                            DWORD size, DWORD disposition, PCCERT_CONTEXT* added);
/* The certificate after previous (null: the first), with a reference for the caller; previous is
 * freed. Past the last: null with CRYPT_E_NOT_FOUND. */
KVPLATFORM_API PCCERT_CONTEXT WINAPI CertEnumCertificatesInStore(HCERTSTORE store, PCCERT_CONTEXT previous);
/* Removes the certificate from its store (from disk for "MY") and frees the context, also when
 * it fails: E_INVALIDARG for a context in no store. */
KVPLATFORM_API BOOL WINAPI CertDeleteCertificateFromStore(PCCERT_CONTEXT context);

/* CertFindCertificateInStore types: CERT_COMPARE_* << CERT_COMPARE_SHIFT | CERT_INFO_*_FLAG. */
#define CERT_COMPARE_SHIFT 16
#define CERT_COMPARE_ANY 0u
#define CERT_COMPARE_SHA1_HASH 1u
#define CERT_COMPARE_NAME 2u
#define CERT_COMPARE_NAME_STR_A 7u
#define CERT_COMPARE_NAME_STR_W 8u
#define CERT_COMPARE_SUBJECT_CERT 11u
#define CERT_COMPARE_EXISTING 13u
#define CERT_COMPARE_CERT_ID 16u
#define CERT_INFO_ISSUER_FLAG 4u
#define CERT_INFO_SUBJECT_FLAG 7u
#define CERT_FIND_ANY (CERT_COMPARE_ANY << CERT_COMPARE_SHIFT)
#define CERT_FIND_SHA1_HASH (CERT_COMPARE_SHA1_HASH << CERT_COMPARE_SHIFT)
#define CERT_FIND_HASH CERT_FIND_SHA1_HASH
#define CERT_FIND_SUBJECT_NAME (CERT_COMPARE_NAME << CERT_COMPARE_SHIFT | CERT_INFO_SUBJECT_FLAG)
#define CERT_FIND_ISSUER_NAME (CERT_COMPARE_NAME << CERT_COMPARE_SHIFT | CERT_INFO_ISSUER_FLAG)
#define CERT_FIND_SUBJECT_STR_A (CERT_COMPARE_NAME_STR_A << CERT_COMPARE_SHIFT | CERT_INFO_SUBJECT_FLAG)
#define CERT_FIND_SUBJECT_STR_W (CERT_COMPARE_NAME_STR_W << CERT_COMPARE_SHIFT | CERT_INFO_SUBJECT_FLAG)
#define CERT_FIND_ISSUER_STR_A (CERT_COMPARE_NAME_STR_A << CERT_COMPARE_SHIFT | CERT_INFO_ISSUER_FLAG)
#define CERT_FIND_ISSUER_STR_W (CERT_COMPARE_NAME_STR_W << CERT_COMPARE_SHIFT | CERT_INFO_ISSUER_FLAG)
#define CERT_FIND_SUBJECT_CERT (CERT_COMPARE_SUBJECT_CERT << CERT_COMPARE_SHIFT)
#define CERT_FIND_EXISTING (CERT_COMPARE_EXISTING << CERT_COMPARE_SHIFT)
#define CERT_FIND_CERT_ID (CERT_COMPARE_CERT_ID << CERT_COMPARE_SHIFT)
#define CERT_FIND_SUBJECT_STR CERT_FIND_SUBJECT_STR_W
#define CERT_FIND_ISSUER_STR CERT_FIND_ISSUER_STR_W

/* A certificate's issuer and serial number, as CERT_INFO holds them. */
typedef struct _CERT_ISSUER_SERIAL_NUMBER {
  CERT_NAME_BLOB Issuer;
  CRYPT_INTEGER_BLOB SerialNumber;
} CERT_ISSUER_SERIAL_NUMBER, *PCERT_ISSUER_SERIAL_NUMBER;

#define CERT_ID_ISSUER_SERIAL_NUMBER 1u
#define CERT_ID_KEY_IDENTIFIER 2u
#define CERT_ID_SHA1_HASH 3u

typedef struct _CERT_ID {
  DWORD dwIdChoice;
  union {
    CERT_ISSUER_SERIAL_NUMBER IssuerSerialNumber;
    CRYPT_HASH_BLOB KeyId; /* the subject key identifier */
    CRYPT_HASH_BLOB HashId;
  };
} CERT_ID, *PCERT_ID;

/* The next certificate after previous (null: from the first) that matches, with a reference for
 * the caller; previous is freed. para by type: ANY none; SHA1_HASH a CRYPT_HASH_BLOB*; *_NAME a
 * CERT_NAME_BLOB* (equal bytes); *_STR_A/W a text found in the name's attribute values ignoring
 * case; SUBJECT_CERT a CERT_INFO* (its issuer and serial number); EXISTING a PCCERT_CONTEXT (the
 * same encoded bytes); CERT_ID a CERT_ID* (issuer bytes equal and serial numbers equal as
 * integers; or key identifier; or SHA-1). No more: null with CRYPT_E_NOT_FOUND; another type:
 * E_INVALIDARG. */
KVPLATFORM_API PCCERT_CONTEXT WINAPI CertFindCertificateInStore(HCERTSTORE store, DWORD encoding, DWORD find_flags,
                                                                DWORD find_type, const void* para,
                                                                PCCERT_CONTEXT previous);

#ifdef UNICODE
#define CertGetNameString CertGetNameStringW
#define CertOpenSystemStore CertOpenSystemStoreW
#else
#define CertGetNameString CertGetNameStringA
#define CertOpenSystemStore CertOpenSystemStoreA
#endif

KV_EXTERN_C_END

#endif /* KVARCHIV_PLATFORM_WINCERT_H_ */
