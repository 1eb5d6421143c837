/*
 * Turns numeric result codes into text that a user can read. One constant table pairs each code
 * with the spelling of its constant and a plain sentence. DescribeCode searches that table for a
 * single code and builds a line from the row, while CodeMessages lends the whole table to callers
 * that want to walk it. Nothing here changes after start-up, so the two functions can be called in
 * any order and share only read-only data.
 */
#include "messages.h"

#include <cstdio>

#include "kvarchiv/kvarchiv.h"

namespace kvtool {
namespace {

// The # operator takes the argument as it is spelled, before macro expansion, so
// KV_CODE(ERROR_ACCESS_DENIED, ...) stores the text "ERROR_ACCESS_DENIED" even where that constant
// is itself a macro for a number. The cast brings constants of different types to one unsigned
// type: an HRESULT such as E_INVALIDARG is a negative signed value on Windows, and without the
// cast it would be a narrowing conversion inside the braces.
#define KV_CODE(name, sentence) \
  { static_cast<uint32_t>(name), #name, sentence }

// The archive library's own codes come first, then the Win32 ERROR_ codes, then the HRESULT
// values. Codes are compared whole, with no mapping between the families, so the same condition
// needs a row for each form in which it can arrive: ERROR_INVALID_PARAMETER is 87 and E_INVALIDARG
// is 0x80070057, and each has its own row. Should two constants share a value, DescribeCode would
// report the earlier one. Rows with _S_ in the name describe states rather than failures.
const CodeMessage kMessages[] = {
    KV_CODE(KVARCHIVE_E_NO_FILE_LIST, "the archive's file list is missing, empty or names no file"),
    KV_CODE(KVARCHIVE_E_BAD_SECTION_HEADER, "a section header is malformed, or no archive or section was found"),
    KV_CODE(KVARCHIVE_E_ASN1, "the file list or a file information record cannot be decoded"),
    KV_CODE(KVARCHIVE_E_BAD_FORMAT, "the archive is malformed: a marker line or header field is wrong"),
    KV_CODE(KVARCHIVE_E_BAD_CIPHER_PARAMS, "the cipher parameters of a file are unusable"),
    KV_CODE(KVARCHIVE_E_INCOMPLETE_HEADER, "a file header is incomplete"),
    KV_CODE(KVARCHIVE_E_FILE_IO, "reading or writing a file failed"),
    KV_CODE(KVARCHIVE_E_UNEXPECTED_EOF, "the archive ends too early (it is cut short)"),
    KV_CODE(KVARCHIVE_E_UNSUPPORTED_CIPHER, "the chosen cipher is not supported"),
    KV_CODE(KVARCHIVE_E_RECIPIENT_UNUSABLE, "a recipient certificate cannot be used"),
    KV_CODE(KVARCHIVE_E_NO_MATCHING_CERT, "no certificate in the store can open this file"),
    KV_CODE(KVARCHIVE_E_DECRYPT_EXPAND, "decompression failed while decrypting"),
    KV_CODE(KVARCHIVE_E_DECRYPT_READ, "the encrypted content cannot be read"),
    KV_CODE(KVARCHIVE_E_DECRYPT_WRITE, "the decrypted content cannot be written"),
    KV_CODE(KVARCHIVE_E_ENCRYPT_NO_DATA, "the encryption stage was finished without data"),
    KV_CODE(KVARCHIVE_E_NO_PRIVATE_KEY, "the private key of the matching certificate is not available"),
    KV_CODE(KVARCHIVE_E_UNWRAP_KEY, "the session key cannot be unwrapped with the private key"),
    KV_CODE(KVARCHIVE_E_SIGNER_CERT, "the signer certificate is unusable or missing from the store"),
    KV_CODE(KVARCHIVE_E_VERIFY_EXPAND, "decompression failed while verifying"),
    KV_CODE(KVARCHIVE_E_VERIFY_READ, "the signed content cannot be read"),
    KV_CODE(KVARCHIVE_E_VERIFY_WRITE, "the signed content cannot be written"),
    KV_CODE(KVARCHIVE_E_HASH, "a digest cannot be computed"),
    KV_CODE(KVARCHIVE_E_BAD_SIGNATURE,
            "the signature does not verify: the file was changed or not signed by this signer"),
    KV_CODE(KVARCHIVE_E_NO_VERIFY_PROVIDER, "no cryptographic provider is available to verify the signature"),
    KV_CODE(KVARCHIVE_E_BAD_MIC, "the signature value cannot be decoded"),
    KV_CODE(KVARCHIVE_E_ZLIB, "the decompression engine reported an error"),
    KV_CODE(KVARCHIVE_E_NO_MEMORY, "memory is exhausted"),
    KV_CODE(KVARCHIVE_E_BAD_MODE, "the protection mode is not valid"),
    KV_CODE(KVARCHIVE_E_NO_SESSION_PROVIDER, "no cryptographic provider can make a session key"),
    KV_CODE(KVARCHIVE_E_ENCRYPT_CHAIN, "the encryption pipeline cannot be built"),
    KV_CODE(KVARCHIVE_E_SIGN_CHAIN, "the signing pipeline cannot be built"),
    KV_CODE(KVARCHIVE_E_ENCRYPT_SIGNATURE, "the signature cannot be encrypted"),
    KV_CODE(KVARCHIVE_E_SIGN, "signing failed"),
    KV_CODE(KVARCHIVE_E_DEK_INFO, "the cipher parameters cannot be written"),
    KV_CODE(KVARCHIVE_E_COMPRESS_CHUNK, "compressing or decompressing a block failed"),
    KV_CODE(KVARCHIVE_E_COMPRESS_FINISH, "finishing the compression stream failed"),
    KV_CODE(KVARCHIVE_E_BAD_CHECKSUM, "the content checksum does not match: the file is damaged"),
    KV_CODE(KVARCHIVE_E_WORKER_START, "the decoding thread cannot be started"),
    KV_CODE(KVARCHIVE_E_NOT_AN_ARCHIVE, "this is not an archive (no start marker), or it names no file"),
    KV_CODE(KVARCHIVE_E_NOT_REGULAR_FILE, "not a regular file (a FIFO, device or socket cannot be packed)"),
    KV_CODE(KVARCHIVE_E_TOO_LARGE, "too large for the archive format (4 GiB limit)"),
    KV_CODE(KVARCHIVE_E_ARCHIVE_IS_INPUT, "the archive would overwrite one of the files being packed"),
    KV_CODE(KVARCHIVE_E_KEY_NOT_RSA, "the certificate's key is not RSA, which the archive format requires"),
    KV_CODE(KVARCHIVE_E_HEADER_TOO_LARGE,
            "a file header is larger than the readers accept: the archive is damaged or hostile"),
    KV_CODE(KVARCHIVE_E_OUTPUT_NOT_FOLDER,
            "a folder on the way to the file is a symbolic link or not a folder; nothing was written there"),
    KV_CODE(KVARCHIVE_E_OUTPUT_COMMIT, "the finished file cannot be given its name"),
    KV_CODE(KVARCHIVE_E_NOT_SEEKABLE, "the archive is read once from a pipe: its files are known only while decoding"),
    KV_CODE(KVARCHIVE_E_SOURCE_CHANGED, "a file changed while it was being packed"),
    KV_CODE(KVARCHIVE_S_NOT_PROCESSED, "not processed"),
    KV_CODE(KVARCHIVE_S_MORE_INPUT, "more input is needed"),
    KV_CODE(KVARCHIVE_S_NOT_YET_AVAILABLE, "not available before decoding has finished"),

    KV_CODE(ERROR_FILE_NOT_FOUND, "no such file"),
    KV_CODE(ERROR_PATH_NOT_FOUND, "no such folder"),
    KV_CODE(ERROR_ACCESS_DENIED, "permission denied"),
    KV_CODE(ERROR_INVALID_HANDLE, "invalid handle"),
    KV_CODE(ERROR_NOT_ENOUGH_MEMORY, "memory is exhausted"),
    KV_CODE(ERROR_INVALID_DATA, "the data is invalid"),
    KV_CODE(ERROR_OUTOFMEMORY, "memory is exhausted"),
    KV_CODE(ERROR_WRITE_FAULT, "writing failed"),
    KV_CODE(ERROR_READ_FAULT, "reading failed"),
    KV_CODE(ERROR_HANDLE_EOF, "the file ends too early"),
    KV_CODE(ERROR_NOT_SUPPORTED, "not supported"),
    KV_CODE(ERROR_FILE_EXISTS, "the file exists"),
    KV_CODE(ERROR_INVALID_PARAMETER, "invalid argument"),
    KV_CODE(ERROR_DISK_FULL, "the disk is full"),
    KV_CODE(ERROR_INSUFFICIENT_BUFFER, "a buffer is too small"),
    KV_CODE(ERROR_CALL_NOT_IMPLEMENTED, "not implemented in this build of the library"),
    KV_CODE(ERROR_INVALID_NAME, "the name is not valid"),
    KV_CODE(ERROR_ALREADY_EXISTS, "it exists already"),
    KV_CODE(ERROR_FILENAME_EXCED_RANGE, "the path is too long"),
    KV_CODE(ERROR_MORE_DATA, "more data is available than fits"),
    KV_CODE(ERROR_CANCELLED, "cancelled (no passphrase given)"),
    KV_CODE(ERROR_DIRECTORY, "not a folder"),
    KV_CODE(E_INVALIDARG, "invalid argument"),
    KV_CODE(E_OUTOFMEMORY, "memory is exhausted"),
    KV_CODE(NTE_BAD_KEY, "the key is not valid"),
    KV_CODE(NTE_BAD_DATA, "the data is damaged (bad padding after decryption)"),
    KV_CODE(NTE_BAD_SIGNATURE, "the signature does not verify"),
    KV_CODE(NTE_BAD_ALGID, "the algorithm is not supported"),
    KV_CODE(NTE_BAD_FLAGS, "a value is out of range (for example the key size)"),
    KV_CODE(NTE_NO_KEY, "the key does not exist"),
    KV_CODE(NTE_BAD_PUBLIC_KEY, "the private key does not belong to the certificate"),
    KV_CODE(NTE_BAD_KEYSET, "the key container does not exist"),
    KV_CODE(NTE_KEYSET_NOT_DEF, "the key container is not defined"),
    KV_CODE(NTE_SILENT_CONTEXT, "the key needs a passphrase and none can be asked for"),
    KV_CODE(NTE_INCORRECT_PASSWORD, "the passphrase is wrong"),
    KV_CODE(NTE_NOT_SUPPORTED, "not supported"),
    KV_CODE(NTE_DECRYPTION_FAILURE, "decryption failed"),
    KV_CODE(CRYPT_E_NOT_FOUND, "not found (no certificate or key there)"),
    KV_CODE(CRYPT_E_EXISTS, "it exists already"),
    KV_CODE(CRYPT_E_NO_KEY_PROPERTY, "the certificate has no private key"),
    KV_CODE(CRYPT_E_INVALID_INDEX, "no file with this index"),
    KV_CODE(CRYPT_E_ASN1_BADTAG, "the file is not in the expected format"),
    KV_CODE(CRYPT_E_ASN1_EOD, "the data is cut short"),
    KV_CODE(CRYPT_E_ASN1_CORRUPT, "the data is corrupt"),
};

#undef KV_CODE

}  // namespace

// The span refers to the static table and copies no rows, so it stays valid for the life of the
// program. Its length comes from the array type; adding a row needs no count to be updated.
std::span<const CodeMessage> CodeMessages() { return kMessages; }

// Builds "number NAME: sentence" for a code in the table and "number: unknown error" for one that
// is not. On Windows numbering, 5 gives "5 ERROR_ACCESS_DENIED: permission denied". The result is
// never empty, so callers can print it without a test of their own.
std::string DescribeCode(uint32_t code) {
  // The longest text is the hexadecimal form: "0x" and eight digits, which is 11 bytes with the
  // terminator. The decimal form has at most five digits.
  char number[16];
  // Plain Win32 codes are small and usually quoted in decimal, while HRESULT values use the high
  // bits and are quoted in hexadecimal. The limit is exclusive: 65535 prints as "65535" and 65536
  // as "0x00010000".
  if (code < 0x10000u) {
    std::snprintf(number, sizeof number, "%u", code);
  } else {
    std::snprintf(number, sizeof number, "0x%08X", code);
  }
  // A linear search is enough for a table this short, and it leaves the rows free to stand in
  // groups instead of sorted by value.
  for (const CodeMessage& message : kMessages) {
    // The conversion to std::string must come first, since number and " " are both character
    // arrays and cannot be joined with + on their own.
    if (message.code == code) return std::string(number) + " " + message.name + ": " + message.sentence;
  }
  // The number is kept so that an unlisted code can still be looked up elsewhere; 70000, if it had
  // no row, would read "0x00011170: unknown error".
  return std::string(number) + ": unknown error";
}

}  // namespace kvtool
