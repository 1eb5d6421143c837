/* kvarchiv64: packs files into protected archives (signed, encrypted, or both) and unpacks,
 * decrypts and verifies them.
 *
 * The whole interface is sixteen functions in three handle families (and one more of the encoder,
 * KVArchiveAddFileToEncoderAs, which chooses the name a file is stored under):
 *   - the encoder writes an archive on a worker thread while the caller polls its status;
 *   - the streaming decoder reads an archive on a worker thread and answers numbered decode
 *     parameters about each file;
 *   - the archive engine extracts an archive synchronously into a folder.
 *
 * Results follow the Windows conventions: functions return a BOOL (1 success, 0 failure) and leave
 * the reason in the calling thread's last error (GetLastError); the two status functions return a
 * state number. The library's own codes are in kvarchiv_codes.h. A handle is valid from its create
 * call to its release call; any other value (null, released, or a handle of another family) is an
 * invalid handle, reported as described at each function. Paths are narrow text in the ANSI code
 * page (UTF-8 here), zero-terminated unless a length is given. Certificate contexts that the
 * library hands out are released by the caller with CertFreeCertificateContext unless a function
 * says otherwise. */
#ifndef KVARCHIV_KVARCHIV_H_
#define KVARCHIV_KVARCHIV_H_

#include "kvarchiv/platform.h"
#include "kvarchiv/kvarchiv_codes.h"

#define KVARCHIVE_API __attribute__((visibility("default")))

#ifdef __cplusplus
#define KVARCHIVE_STATIC_ASSERT(condition, text) static_assert(condition, text)
#else
#define KVARCHIVE_STATIC_ASSERT(condition, text) _Static_assert(condition, text)
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------------------------------------------------
 * Constants */

/* Protection modes (EncoderSettings.mode, and the mode of the file flags decode parameter). */
#define KVARCHIVE_MODE_SIGNED 2u               /* signed only */
#define KVARCHIVE_MODE_ENCRYPTED 3u            /* encrypted only */
#define KVARCHIVE_MODE_SIGNED_AND_ENCRYPTED 4u /* encrypted and signed */

/* Encoder states, as KVArchiveGetEncodeStatus returns them. 3, 4 and 5 are final. */
#define KVARCHIVE_ENCODER_CREATED 0u
#define KVARCHIVE_ENCODER_RUNNING 2u
#define KVARCHIVE_ENCODER_DONE 3u
#define KVARCHIVE_ENCODER_FAILED 4u
#define KVARCHIVE_ENCODER_CANCELLED 5u

/* Decoder states, as KVArchiveGetDecodeStatus returns them. 3, 4 and 5 are final. */
#define KVARCHIVE_DECODER_CREATED 0u     /* nothing read yet */
#define KVARCHIVE_DECODER_INFO_LOADED 1u /* the first file's details were read for a query */
#define KVARCHIVE_DECODER_RUNNING 2u     /* the worker is decoding */
#define KVARCHIVE_DECODER_FINISHED 3u    /* the worker ended without error or stop request */
#define KVARCHIVE_DECODER_FAILED 4u      /* the worker ended with an error */
#define KVARCHIVE_DECODER_CANCELLED 5u   /* the worker ended after a stop request */

/* What both status functions return for an invalid handle. */
#define KVARCHIVE_STATE_INVALID_HANDLE 6u

/* Decode parameter identifiers of KVArchiveGetDecodeParam (get) and KVArchiveSetDecodeParam (set).
 * "index" is the file index argument, from 0. Fixed-size values are written whole and *size is
 * left as it was; a null buffer asks for the size. */
/* clang-format off */
#define KVARCHIVE_FILE_COUNT_PARAM 1000u       /* get: DWORD number of files in the archive */
#define KVARCHIVE_DECODE_COUNT_PARAM 1001u     /* get: DWORD number of files not marked to skip */
#define KVARCHIVE_FILE_NAME_PARAM 1002u        /* get: zero-terminated stored name, or the written
                                                  path after decoding; the size query gives the
                                                  length without the zero */
#define KVARCHIVE_FILE_SIZE_PARAM 1003u        /* get: DWORD size of the file from the file list */
#define KVARCHIVE_FILE_FLAGS_PARAM 1004u       /* get: 16 bytes laid out as EncoderSettings:
                                                  reserved = 16 (the record size), mode,
                                                  compress, armour */
#define KVARCHIVE_SIGNER_INFO_PARAM 1005u      /* get: 24 bytes laid out as SignerParameters:
                                                  reserved1 = 24, reserved2 = the MIC hash ALG_ID,
                                                  signerCertificate = a duplicate the caller
                                                  frees; context is not written */
#define KVARCHIVE_ENCRYPTION_INFO_PARAM 1006u  /* get: 40 bytes laid out as EncryptionParameters:
                                                  reserved = 40, algorithm, keyBits,
                                                  originatorCertificate (owned by the decoder,
                                                  valid until its release), recipientCount;
                                                  sessionContext and recipients are not written */
#define KVARCHIVE_FILE_STATUS_PARAM 1007u      /* get: FileStatus record (20 bytes) */
#define KVARCHIVE_TIMESTAMP_FLAG_PARAM 1008u   /* get: DWORD 1 if the file carries a timestamp */
#define KVARCHIVE_TIMESTAMP_INFO_PARAM 1009u   /* get: not served by the streaming decoder */
#define KVARCHIVE_SKIP_FILE_PARAM 1010u        /* set: int, nonzero skips file index, 0 unmarks */
#define KVARCHIVE_WRITE_FILES_PARAM 1011u      /* set: int, 0 decodes and verifies only; default 1 */
#define KVARCHIVE_OUTPUT_FOLDER_PARAM 1012u    /* set: wide text; length is its length in bytes
                                                  as narrow text; default the current folder */
#define KVARCHIVE_USE_FOLDERS_PARAM 1013u      /* set: int, nonzero recreates stored folders;
                                                  default 1 */
#define KVARCHIVE_OVERWRITE_PARAM 1014u        /* set: int, nonzero overwrites existing files, 0
                                                  numbers new names; default 0 */
/* clang-format on */

/* Length of FileResult.name in characters, terminating zero included. */
#define KVARCHIVE_RESULT_NAME_LENGTH 260
/* FileResult.size that asks for keyBits as well (the record's full size). */
#define KVARCHIVE_FILE_RESULT_SIZE 300u

/* ---------------------------------------------------------------------------------------------
 * Records. The encoder's records use 4-byte packing: 8-byte members lie at offsets that are
 * multiples of 4. */

#pragma pack(push, 4)

/* Encoding settings, the first argument of KVArchiveEncoderCreate. */
typedef struct EncoderSettings {
  DWORD reserved; /* copied, not interpreted */
  DWORD mode;     /* KVARCHIVE_MODE_* */
  DWORD compress; /* nonzero: content is compressed with zlib before encryption */
  DWORD armour;   /* nonzero: bodies are Base64-armoured in lines of 64 characters */
} EncoderSettings;

/* Key material of mode KVARCHIVE_MODE_SIGNED. */
typedef struct SignerParameters {
  DWORD reserved1;                  /* copied, not interpreted */
  DWORD reserved2;                  /* copied, not interpreted */
  PCCERT_CONTEXT signerCertificate; /* the originator's signing certificate; required. The
                                       encoder keeps a duplicate */
  HCRYPTPROV context;               /* may be 0; if given, the encoder holds a reference of its
                                       own until its release */
} SignerParameters;

/* Key material of mode KVARCHIVE_MODE_ENCRYPTED. */
typedef struct EncryptionParameters {
  DWORD reserved;                       /* copied, not interpreted */
  ALG_ID algorithm;                     /* session-key algorithm */
  DWORD keyBits;                        /* session-key length in bits; 0 lets the provider choose */
  PCCERT_CONTEXT originatorCertificate; /* the originator's own encryption certificate; required.
                                           The session key is wrapped for it as well */
  HCRYPTPROV sessionContext;            /* may be 0; if given, session keys are generated in it.
                                           Borrowed, never released by the library */
  DWORD recipientCount;                 /* number of entries of recipients, may be 0 */
  PCERT_INFO* recipients;               /* recipientCount pointers to the recipients' certificate
                                           information; copied; null entries are skipped */
} EncryptionParameters;

/* Key material of mode KVARCHIVE_MODE_SIGNED_AND_ENCRYPTED. */
typedef struct SignAndEncryptParameters {
  DWORD reserved; /* not read */
  SignerParameters signer;
  EncryptionParameters encryption;
} SignAndEncryptParameters;

#pragma pack(pop)

/* Decryption parameters of KVArchiveDecryptAndVerify, laid out like the platform's
 * CRYPT_DECRYPT_MESSAGE_PARA. */
typedef struct DecryptParameters {
  DWORD size;         /* not read */
  DWORD encodingType; /* encoding type of the certificate contexts built and returned */
  DWORD storeCount;   /* number of entries of stores */
  HCERTSTORE* stores; /* searched in order for a certificate whose private key opens a file */
} DecryptParameters;

/* Per-file result of KVArchiveDecryptAndVerify; the caller passes an array of them. */
typedef struct FileResult {
  DWORD size;                              /* set by the caller; KVARCHIVE_FILE_RESULT_SIZE
                                              asks for keyBits as well */
  char name[KVARCHIVE_RESULT_NAME_LENGTH]; /* the archived name; after extraction the path written
                                              below the output folder (its safe form) */
  ALG_ID cipherAlgId;                      /* session-key ALG_ID; 255 when none */
  ALG_ID signatureAlgId;                   /* 0x2400 for RSA; 255 when none or another */
  ALG_ID hashAlgId;                        /* 0x8004 SHA-1, 0x8001 MD2, 0x8002 MD4, 0x8003 MD5;
                                              255 when none or another */
  FILETIME fileTime;                       /* the file's stored time; 0 when it has none */
  DWORD decryptStatus;                     /* 0 decrypted; a failure code; KVARCHIVE_S_NOT_PROCESSED
                                              when not applicable or not processed */
  DWORD verifyStatus;                      /* 0 verified; a failure code; KVARCHIVE_S_NOT_PROCESSED
                                              when not applicable or not processed */
  DWORD reservedStatus;                    /* always KVARCHIVE_S_NOT_PROCESSED */
  DWORD keyBits;                           /* session-key length in bits; only when size is 300 */
} FileResult;

/* Value of KVARCHIVE_FILE_STATUS_PARAM: the outcome of decoding one file. */
typedef struct FileStatus {
  DWORD lastError;    /* the code the decoding ended with (0: none) */
  DWORD decryptError; /* the file's decryption error */
  DWORD verifyError;  /* the file's verification error */
  DWORD outputError;  /* the file's output error */
  DWORD reserved;     /* not written */
} FileStatus;

KVARCHIVE_STATIC_ASSERT(sizeof(EncoderSettings) == 16, "EncoderSettings is 16 bytes");
KVARCHIVE_STATIC_ASSERT(offsetof(EncoderSettings, mode) == 4, "EncoderSettings.mode");
KVARCHIVE_STATIC_ASSERT(offsetof(EncoderSettings, compress) == 8, "EncoderSettings.compress");
KVARCHIVE_STATIC_ASSERT(offsetof(EncoderSettings, armour) == 12, "EncoderSettings.armour");

KVARCHIVE_STATIC_ASSERT(sizeof(SignerParameters) == 24, "SignerParameters is 24 bytes");
KVARCHIVE_STATIC_ASSERT(offsetof(SignerParameters, reserved2) == 4, "SignerParameters.reserved2");
KVARCHIVE_STATIC_ASSERT(offsetof(SignerParameters, signerCertificate) == 8, "SignerParameters.signerCertificate");
KVARCHIVE_STATIC_ASSERT(offsetof(SignerParameters, context) == 16, "SignerParameters.context");

KVARCHIVE_STATIC_ASSERT(sizeof(EncryptionParameters) == 40, "EncryptionParameters is 40 bytes");
KVARCHIVE_STATIC_ASSERT(offsetof(EncryptionParameters, algorithm) == 4, "EncryptionParameters.algorithm");
KVARCHIVE_STATIC_ASSERT(offsetof(EncryptionParameters, keyBits) == 8, "EncryptionParameters.keyBits");
KVARCHIVE_STATIC_ASSERT(offsetof(EncryptionParameters, originatorCertificate) == 12,
                        "EncryptionParameters.originatorCertificate");
KVARCHIVE_STATIC_ASSERT(offsetof(EncryptionParameters, sessionContext) == 20, "EncryptionParameters.sessionContext");
KVARCHIVE_STATIC_ASSERT(offsetof(EncryptionParameters, recipientCount) == 28, "EncryptionParameters.recipientCount");
KVARCHIVE_STATIC_ASSERT(offsetof(EncryptionParameters, recipients) == 32, "EncryptionParameters.recipients");

KVARCHIVE_STATIC_ASSERT(sizeof(SignAndEncryptParameters) == 68, "SignAndEncryptParameters is 68 bytes");
KVARCHIVE_STATIC_ASSERT(offsetof(SignAndEncryptParameters, signer) == 4, "SignAndEncryptParameters.signer");
KVARCHIVE_STATIC_ASSERT(offsetof(SignAndEncryptParameters, encryption) == 28, "SignAndEncryptParameters.encryption");

KVARCHIVE_STATIC_ASSERT(sizeof(DecryptParameters) == 24, "DecryptParameters is 24 bytes");
KVARCHIVE_STATIC_ASSERT(offsetof(DecryptParameters, encodingType) == 4, "DecryptParameters.encodingType");
KVARCHIVE_STATIC_ASSERT(offsetof(DecryptParameters, storeCount) == 8, "DecryptParameters.storeCount");
KVARCHIVE_STATIC_ASSERT(offsetof(DecryptParameters, stores) == 16, "DecryptParameters.stores");

KVARCHIVE_STATIC_ASSERT(sizeof(FileResult) == 300, "FileResult is 300 bytes");
KVARCHIVE_STATIC_ASSERT(offsetof(FileResult, name) == 4, "FileResult.name");
KVARCHIVE_STATIC_ASSERT(offsetof(FileResult, cipherAlgId) == 264, "FileResult.cipherAlgId");
KVARCHIVE_STATIC_ASSERT(offsetof(FileResult, signatureAlgId) == 268, "FileResult.signatureAlgId");
KVARCHIVE_STATIC_ASSERT(offsetof(FileResult, hashAlgId) == 272, "FileResult.hashAlgId");
KVARCHIVE_STATIC_ASSERT(offsetof(FileResult, fileTime) == 276, "FileResult.fileTime");
KVARCHIVE_STATIC_ASSERT(offsetof(FileResult, decryptStatus) == 284, "FileResult.decryptStatus");
KVARCHIVE_STATIC_ASSERT(offsetof(FileResult, verifyStatus) == 288, "FileResult.verifyStatus");
KVARCHIVE_STATIC_ASSERT(offsetof(FileResult, reservedStatus) == 292, "FileResult.reservedStatus");
KVARCHIVE_STATIC_ASSERT(offsetof(FileResult, keyBits) == 296, "FileResult.keyBits");

KVARCHIVE_STATIC_ASSERT(sizeof(FileStatus) == 20, "FileStatus is 20 bytes");
KVARCHIVE_STATIC_ASSERT(offsetof(FileStatus, decryptError) == 4, "FileStatus.decryptError");
KVARCHIVE_STATIC_ASSERT(offsetof(FileStatus, verifyError) == 8, "FileStatus.verifyError");
KVARCHIVE_STATIC_ASSERT(offsetof(FileStatus, outputError) == 12, "FileStatus.outputError");

/* ---------------------------------------------------------------------------------------------
 * Encoder family. Order of calls: create, add each file, encode once, poll the status until it is
 * final (or cancel through it), release. */

/* Creates an encoder from the settings and the key material of the settings' mode
 * (SignerParameters, EncryptionParameters or SignAndEncryptParameters). Null only when memory for
 * the object runs out; an encoder whose records cannot be taken over is still returned, and it
 * then refuses to add files or to encode. */
KVARCHIVE_API HANDLE KVArchiveEncoderCreate(const EncoderSettings* settings, const void* keyMaterial);

/* Adds a file by path. 1 on success. 0 with last error 6 for an invalid handle; 87 (8 when memory
 * ran out) for an encoder whose records were not taken over; ERROR_INVALID_FUNCTION once encoding has
 * started; KVARCHIVE_E_NOT_REGULAR_FILE for a FIFO, device or socket (never opened);
 * KVARCHIVE_E_TOO_LARGE for a file of 4 GiB or more, which the format's 32-bit lengths cannot hold;
 * otherwise the encoder's reason (for example the code of the failed attribute read). */
KVARCHIVE_API BOOL KVArchiveAddFileToEncoder(HANDLE encoder, const char* path);

/* Adds a file by path, as KVArchiveAddFileToEncoder does (same checks, same errors), and stores it
 * under storedName instead of the name after the path's last separator: a relative path such as
 * "docs/a/readme.txt", whose backslashes are stored as slashes; decoders recreate its folders
 * below their output folder. 0 with last error 87 also for a null or empty name, a name that
 * starts with a separator or a drive letter, and one with an empty, "." or ".." component. */
KVARCHIVE_API BOOL KVArchiveAddFileToEncoderAs(HANDLE encoder, const char* path, const char* storedName);

/* Writes the archive start and starts the worker, then returns at once. 1 on success. The archive
 * is written under a new temporary name in archivePath's folder and renamed over archivePath only
 * once it is complete and on the disk (state 3); a failed or cancelled encoding removes it, and
 * whatever was at archivePath stays as it was. The temporary name is ".NAME.kv", 16 hexadecimal
 * digits and ".tmp"; such files left in that folder by an encoder that no longer runs (one that was
 * killed) are removed first, never a running encoder's. 0 with last error 6 for an invalid handle;
 * 87 (8 when memory ran out) for an encoder whose records were not taken over;
 * ERROR_INVALID_FUNCTION for a second call; KVARCHIVE_E_KEY_NOT_RSA when a signer, originator or
 * recipient certificate's key is not RSA; KVARCHIVE_E_ARCHIVE_IS_INPUT when archivePath leads to
 * one of the added files (by any name or link); ERROR_ACCESS_DENIED for a folder or read-only file
 * at archivePath; otherwise the encoder's reason (for example KVARCHIVE_E_UNSUPPORTED_CIPHER, or 8
 * when a source is missing).
 * Nothing is left on the disk when the call fails. */
KVARCHIVE_API BOOL KVArchiveEncodeToFile(HANDLE encoder, const char* archivePath);

/* Returns the encoder's state (KVARCHIVE_ENCODER_*) and fills the current file's percentage, the
 * index of the file being encoded and the overall percentage. A nonzero cancel stops a running
 * worker and waits for it; without it a running worker is awaited for at most 200 ms. With
 * KVARCHIVE_ENCODER_FAILED the last error is the worker's reason (for example ERROR_DISK_FULL when
 * the archive could not be written), on every call that reports that state; the other states leave
 * the last error as it was. An invalid handle gives KVARCHIVE_STATE_INVALID_HANDLE; the outputs and
 * the last error are untouched. */
KVARCHIVE_API DWORD KVArchiveGetEncodeStatus(HANDLE encoder, int cancel, WORD* currentPercent, WORD* index,
                                             WORD* totalPercent);

/* Destroys the encoder, first stopping and awaiting a running worker. 1 on success; 0 for an
 * invalid handle, with the last error untouched. */
KVARCHIVE_API BOOL KVArchiveEncoderRelease(HANDLE encoder);

/* ---------------------------------------------------------------------------------------------
 * Streaming decoder family. Order of calls: create; ask for KVARCHIVE_FILE_COUNT_PARAM (this loads
 * the file list and must come before decoding); set skip marks and options; decode; poll the
 * status (not needed after a waiting call); read per-file results; release.
 *
 * The archive is read once, front to back. It may be a pipe or a device (a FIFO, /dev/stdin): the
 * file list and the first file's details then come with the decoding, and a parameter query
 * before decoding that needs them fails with KVARCHIVE_E_NOT_SEEKABLE (while the worker has not yet
 * read them: KVARCHIVE_S_NOT_YET_AVAILABLE); the overall percentage stays 0 until the end.
 * Decoding ends (state 3) once the last listed file has ended: what follows, such as another
 * archive, is not read. Queries may be made while the worker runs: the list is loaded once, by
 * whoever asks first. Every pointer the decoder hands out stays valid until its release; memory
 * stays bounded however many files the archive holds. */

/* The largest header block of one file the streaming decoder reads (1 MiB; its read-ahead buffer
 * grows beyond its usual 32 KiB for such a header). A larger one fails with
 * KVARCHIVE_E_HEADER_TOO_LARGE. */
#define KVARCHIVE_MAX_HEADER_BYTES 1048576u

/* Creates a decoder for the archive at archivePath, of pathLength bytes (0: up to its zero). The
 * path is copied; the archive is not opened here. Null, with the last error untouched, for a null
 * path or one not readable for pathLength bytes; null when memory runs out. */
KVARCHIVE_API HANDLE KVArchiveDecoderCreate(const char* archivePath, DWORD pathLength);

/* Starts the decoding worker unless one was started before (a second call starts nothing and
 * succeeds). A nonzero wait blocks until the worker has left the running state. 1 on success. 0
 * with last error 6 for an invalid handle, or KVARCHIVE_E_WORKER_START when no worker runs. */
KVARCHIVE_API BOOL KVArchiveDoDecryptVerify(HANDLE decoder, int wait);

/* Returns the decoder's state (KVARCHIVE_DECODER_*) and fills the current file's percentage, its
 * index and the overall percentage (the percentages only once the file list is loaded). A nonzero
 * stop stops a running worker and waits for it. An invalid handle gives
 * KVARCHIVE_STATE_INVALID_HANDLE; the outputs and the last error are untouched. */
KVARCHIVE_API DWORD KVArchiveGetDecodeStatus(HANDLE decoder, int stop, WORD* filePercent, WORD* fileIndex,
                                             WORD* totalPercent);

/* Reads decode parameter param of file index into buffer; a null buffer stores the needed size in
 * *size. 1 on success. 0 with last error 6 for an invalid handle; otherwise 0 with the reason:
 * 87 (no size, unknown parameter, or a detail the file lacks), 122 (buffer too small),
 * CRYPT_E_INVALID_INDEX 0x80091008 (no such file), KVARCHIVE_S_NOT_YET_AVAILABLE, or a code of the
 * archive. */
KVARCHIVE_API BOOL KVArchiveGetDecodeParam(HANDLE decoder, DWORD param, DWORD index, void* buffer, DWORD* size);

/* Sets decode parameter param (for KVARCHIVE_SKIP_FILE_PARAM of file index) from value, of length
 * bytes. 1 on success. 0 with last error 6 for an invalid handle; otherwise 0 with the reason, as
 * for KVArchiveGetDecodeParam. Set options before decoding starts. */
KVARCHIVE_API BOOL KVArchiveSetDecodeParam(HANDLE decoder, DWORD param, DWORD index, const void* value, DWORD length);

/* Destroys the decoder, first stopping and awaiting a running worker. 1 on success; 0 for an
 * invalid handle, with the last error untouched. */
KVARCHIVE_API BOOL KVArchiveDecoderRelease(HANDLE decoder);

/* ---------------------------------------------------------------------------------------------
 * Archive engine family: synchronous extraction. Order of calls: create, optionally set the output
 * folder, decrypt and verify once with null results to count the files and once with that many
 * records, optionally fetch the timestamp token, release. An engine may serve several archives. */

/* Creates an engine. Null when memory runs out. */
KVARCHIVE_API HANDLE KVArchiveCreate(void);

/* Extracts, decrypts and verifies the archive at archivePath. With null results it stores the
 * number of archived files in *count (0 when the archive cannot be read) and returns 1. With an
 * array of *count records it extracts every file into the output folder (next to the archive when
 * none is set), fills one record per file and returns 1 when the archive was worked through. The
 * originator's and the signer's certificates are stored in the two outputs where given (null
 * otherwise). reserved1 and reserved2 are not read. 0 with last error 6 for an invalid handle, 87
 * for a null path, an archive without files or too few records; otherwise 0 with the code that
 * stopped the extraction. */
KVARCHIVE_API BOOL KVArchiveDecryptAndVerify(HANDLE archive, const char* archivePath, const DecryptParameters* params,
                                             void* reserved1, void* reserved2, FileResult* results, DWORD* count,
                                             PCCERT_CONTEXT* originator, PCCERT_CONTEXT* signer);

/* Sets the folder that extracted files are written below (the engine keeps its own copy); null
 * clears it. 1 on success. 0 with last error 6 for an invalid handle, or KVARCHIVE_E_NO_MEMORY
 * when the copy cannot be made. */
KVARCHIVE_API BOOL KVArchiveSetOutputFolder(HANDLE archive, const char* folder);

/* Copies the DER timestamp token of the last extraction's first file into buffer, setting *size to
 * its length; a null buffer asks for the length. Returns 1 for every valid handle: without a token,
 * or when *size is smaller than the token, nothing is changed, so set *size to 0 before asking.
 * 0 with last error 6 for an invalid handle. */
KVARCHIVE_API BOOL KVArchiveGetASN1EncodedTimestampToken(HANDLE archive, BYTE* buffer, DWORD* size);

/* Destroys the engine. 1 on success; 0 for an invalid handle, with the last error untouched. */
KVARCHIVE_API BOOL KVArchiveRelease(HANDLE archive);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* KVARCHIV_KVARCHIV_H_ */
