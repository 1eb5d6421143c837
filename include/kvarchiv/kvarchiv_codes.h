/* The library's own result codes: 0xC0ED00nn are errors, 0x40ED00nn statuses. They are set as the
 * thread's last error, returned by internal operations and stored in result records. */
#ifndef KVARCHIV_KVARCHIV_CODES_H_
#define KVARCHIV_KVARCHIV_CODES_H_

/* The archive's file list is missing, empty, or names no file. */
#define KVARCHIVE_E_NO_FILE_LIST 0xC0ED0001u
/* A section header line is malformed, or the streaming decoder finds no archive or no section. */
#define KVARCHIVE_E_BAD_SECTION_HEADER 0xC0ED0002u
/* ASN.1 decoding or encoding of the file list or a file information record failed. */
#define KVARCHIVE_E_ASN1 0xC0ED0003u
/* A marker line is misplaced, a mandatory header field is malformed, or a header block unparsable. */
#define KVARCHIVE_E_BAD_FORMAT 0xC0ED0006u
/* DEK-Info cipher parameters are unusable, or the text of a wrapped key is missing. */
#define KVARCHIVE_E_BAD_CIPHER_PARAMS 0xC0ED0010u
/* A header is incomplete: no Key-Info after the originator, or no signer before MIC-Info. */
#define KVARCHIVE_E_INCOMPLETE_HEADER 0xC0ED0015u
/* File input or output failed. */
#define KVARCHIVE_E_FILE_IO 0xC0ED001Au
/* The archive file ends where more is required. */
#define KVARCHIVE_E_UNEXPECTED_EOF 0xC0ED001Bu
/* Encoding: the configured session-key algorithm is not supported. */
#define KVARCHIVE_E_UNSUPPORTED_CIPHER 0xC0ED0022u
/* A recipient entry cannot be used. */
#define KVARCHIVE_E_RECIPIENT_UNUSABLE 0xC0ED0023u
/* No store holds a certificate matching the originator or any recipient of the file. */
#define KVARCHIVE_E_NO_MATCHING_CERT 0xC0ED0024u
/* Decompression failed while decrypting a file. */
#define KVARCHIVE_E_DECRYPT_EXPAND 0xC0ED0025u
/* Reading the encrypted content of a file failed. */
#define KVARCHIVE_E_DECRYPT_READ 0xC0ED0026u
/* Writing decrypted content to the output file failed. */
#define KVARCHIVE_E_DECRYPT_WRITE 0xC0ED0027u
/* The encryption stage was finished without any data. */
#define KVARCHIVE_E_ENCRYPT_NO_DATA 0xC0ED0028u
/* No private key is available for the matching certificate. */
#define KVARCHIVE_E_NO_PRIVATE_KEY 0xC0ED0029u
/* The session key cannot be unwrapped with the private key. */
#define KVARCHIVE_E_UNWRAP_KEY 0xC0ED002Bu
/* The signer certificate does not decode, or the personal store lacks the originator certificate. */
#define KVARCHIVE_E_SIGNER_CERT 0xC0ED0035u
/* Decompression failed while verifying a signed-only file. */
#define KVARCHIVE_E_VERIFY_EXPAND 0xC0ED0037u
/* Reading the content of a signed-only file failed. */
#define KVARCHIVE_E_VERIFY_READ 0xC0ED0038u
/* Writing the content of a signed-only file failed. */
#define KVARCHIVE_E_VERIFY_WRITE 0xC0ED0039u
/* A hash cannot be computed. */
#define KVARCHIVE_E_HASH 0xC0ED003Au
/* The signature of an encrypted and signed file does not verify. */
#define KVARCHIVE_E_BAD_SIGNATURE 0xC0ED003Bu
/* No provider can be acquired to verify a signed-only file. */
#define KVARCHIVE_E_NO_VERIFY_PROVIDER 0xC0ED003Cu
/* The MIC value of a file cannot be decoded. */
#define KVARCHIVE_E_BAD_MIC 0xC0ED003Eu
/* The decompression engine reported an error. */
#define KVARCHIVE_E_ZLIB 0xC0ED004Fu
/* Memory is exhausted. */
#define KVARCHIVE_E_NO_MEMORY 0xC0ED0060u
/* A protection mode is not 2, 3 or 4; or the timestamp parameter of the streaming decoder. */
#define KVARCHIVE_E_BAD_MODE 0xC0ED0072u
/* No provider can be acquired to generate a session key. */
#define KVARCHIVE_E_NO_SESSION_PROVIDER 0xC0ED0073u
/* The stream chain for an encrypted file cannot be built. */
#define KVARCHIVE_E_ENCRYPT_CHAIN 0xC0ED0074u
/* The stream chain for a signed-only file cannot be built. */
#define KVARCHIVE_E_SIGN_CHAIN 0xC0ED0075u
/* Encrypting the signature with the session key failed. */
#define KVARCHIVE_E_ENCRYPT_SIGNATURE 0xC0ED0076u
/* Signing failed: no provider, or an empty signature. */
#define KVARCHIVE_E_SIGN 0xC0ED0077u
/* The DEK-Info line cannot be produced. */
#define KVARCHIVE_E_DEK_INFO 0xC0ED0078u
/* Compressing or decompressing one chunk failed. */
#define KVARCHIVE_E_COMPRESS_CHUNK 0xC0ED0079u
/* Finishing the compression or decompression stream failed. */
#define KVARCHIVE_E_COMPRESS_FINISH 0xC0ED007Au
/* The content checksum of an encrypted-only file does not match. */
#define KVARCHIVE_E_BAD_CHECKSUM 0xC0ED007Cu
/* The decoding worker thread cannot be started. */
#define KVARCHIVE_E_WORKER_START 0xC0ED007Eu
/* The archive does not begin with its start marker, or a requested count or name is empty. */
#define KVARCHIVE_E_NOT_AN_ARCHIVE 0xC0ED007Fu

/* ---- Header size limit ---- */
/* A file header is longer than the readers take (32 MiB of header lines). */
#define KVARCHIVE_E_HEADER_TOO_LARGE 0xC0ED0016u
/* ---- end of header size limit ---- */

/* Encoder refusals, raised before anything is written. */
/* A file to pack is not a regular file (a FIFO, a device, a socket). */
#define KVARCHIVE_E_NOT_REGULAR_FILE 0xC0ED00A0u
/* A file to pack, or a body, is too large for the archive format (its lengths are 32-bit: 4 GiB). */
#define KVARCHIVE_E_TOO_LARGE 0xC0ED00A1u
/* The archive path names one of the files to pack (the same file, by whatever name or link). */
#define KVARCHIVE_E_ARCHIVE_IS_INPUT 0xC0ED00A2u
/* A recipient, originator or signer certificate has a key that is not RSA. */
#define KVARCHIVE_E_KEY_NOT_RSA 0xC0ED00A3u
/* A file to pack changed while it was read (its status, and with it its header's length), so its
 * section could not be written as it was laid out; the archive is not made. */
#define KVARCHIVE_E_SOURCE_CHANGED 0xC0ED00A6u
/* End of the encoder refusals. */

/* Status not-processed: the initial value of a result record's status fields. */
#define KVARCHIVE_S_NOT_PROCESSED 0x40ED0062u
/* Status more-input-needed of the streaming parser. */
#define KVARCHIVE_S_MORE_INPUT 0x40ED007Du
/* Status not-yet-available: decode information asked for before decoding has finished. */
#define KVARCHIVE_S_NOT_YET_AVAILABLE 0x40ED0081u

/* Extracted files: codes of the output path and of giving a finished file its name. */
/* A folder on the way to an extracted file is a symbolic link, or not a folder: the file is not written. */
#define KVARCHIVE_E_OUTPUT_NOT_FOLDER 0xC0ED00A4u
/* A finished file cannot be given its final name (its temporary file is removed). */
#define KVARCHIVE_E_OUTPUT_COMMIT 0xC0ED00A5u

/* ---- Streaming decoder: headers beyond the read limit, inputs read once. ---- */
/* (A header block larger than the streaming decoder reads, KVARCHIVE_MAX_HEADER_BYTES, gives
 * KVARCHIVE_E_HEADER_TOO_LARGE above.) */
/* The archive is a pipe or device, read only once: its file list and details come with the
 * decoding, not before it. */
#define KVARCHIVE_E_NOT_SEEKABLE 0xC0ED00B1u

#endif /* KVARCHIV_KVARCHIV_CODES_H_ */
