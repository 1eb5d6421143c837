// FileDecoder: one file of a streaming decode. The parser fills it from the file list, the section
// header line, the information record and the header; it then opens the output file, recovers the
// session key or prepares the signature check, decodes the body through its stream chain, verifies
// the result and restores the file's attributes, and keeps its outcome for the parameter queries.
#ifndef KVARCHIV_DECODE_STREAM_FILE_DECODER_H_
#define KVARCHIV_DECODE_STREAM_FILE_DECODER_H_

#include <atomic>
#include <cstdint>
#include <memory>

#include "base/binary_data.h"
#include "base/local_string.h"
#include "base/recipient_id_info_list.h"
#include "base/win.h"

namespace kv {

class FileDecoderOwner;
class FileOutputStream;
class OutputFile;
class OutputStream;

class FileDecoder final {
 public:
  // Copies the stored name; everything else starts empty. The creator holds the one reference.
  FileDecoder(const char* name, uint32_t mode, uint32_t size, uint32_t index, FileDecoderOwner* owner);
  FileDecoder(const FileDecoder&) = delete;
  FileDecoder& operator=(const FileDecoder&) = delete;

  // Adds a reference; returns the new count. Not atomic: a file decoder is driven by one thread.
  virtual int32_t AddRef();
  // Drops a reference; at 0 the decoder destroys itself and 0 is returned.
  virtual int32_t Release();

  // Once the header is parsed: opens the output, gets the key or the digest ready and builds the
  // chain; the Base64 body length is raised by its line ends. 0, or the code (error fields set).
  uint32_t GetReadyForDecode();
  // Takes this file's body from the front of a buffer of the archive (final: the archive's last
  // bytes): adds the body bytes taken to *bodyConsumed and sets *fileDone once the file is
  // decoded, verified and closed. The body ends before the CR LF in front of the file end marker,
  // whatever the stored length says. 0, or the code that ends the decoding: a failed signature or
  // checksum keeps the written file; any other failure sets both error fields and deletes it.
  uint32_t WriteBody(uint8_t* data, uint32_t length, uint32_t final, uint32_t* bodyConsumed, int* fileDone);

  // The steps of the two above.
  // Enters the output folder below the output folder (no link followed) and opens a temporary file
  // there. 0 (also when no file is written), or the code, kept as output error.
  uint32_t CreateOutputFile();
  // Unwraps the session key with a certificate of the personal store: the originator's own, then
  // each recipient's, silently first, then allowing the provider to ask the user. 0, or the last
  // attempt's code (0xC0ED0035 when nothing matched, 0xC0ED0023 for a recipient not in the store).
  uint32_t RecoverSessionKey();
  // Opens the digest of the MIC algorithm and imports the signer's public key; 0, the platform's
  // code, or 0xC0ED0015 when the header names no signer.
  uint32_t PrepareVerify();
  // Verifies (signed modes) or compares the checksum (encrypted only); a good file gets its
  // attributes and its final name, a failed one is deleted.
  uint32_t FinishFile();
  // Checks the MIC against the finished digest: 0, or the platform's code.
  uint32_t VerifySignature();
  // Gives the finished file its time and read-only state (the time first) and its final name
  // (numbered unless overwriting). 0, or 0xC0ED00A5 with the file deleted.
  uint32_t RestoreAttributes();
  // Once the file is done with (finished or failed): frees what only its decoding needed (keys,
  // digest, wrapped keys, IV, MIC, the recipient records), keeping what the decode parameters
  // report (certificates, algorithms, the number of recipients, the outcome).
  void ReleaseSpent();

  uint32_t Index() const { return index_; }
  // The stored name, possibly with folders.
  const LocalString& Name() const { return name_; }
  // KVARCHIVE_MODE_*, or 0 for a mode the list does not name.
  uint32_t Mode() const { return mode_; }
  // Size from the file list.
  uint32_t Size() const { return size_; }
  // Number of recipients of the header, also once their records are released.
  uint32_t RecipientCount() { return spent_ ? recipientCount_ : recipients_ != nullptr ? recipients_->Count() : 0; }
  // The header's recipients, made when first asked for (null only when memory runs out) and freed
  // once the file is done: a finished file of a large archive keeps no empty list.
  RecipientIDInfoList* Recipients();
  // The decoder the file belongs to (null for a file on its own).
  FileDecoderOwner* Owner() const { return owner_; }
  // Full path of the written file under its final name; empty while it is written, when none was
  // written or it was deleted.
  const LocalString& OutputPath() const { return outputPath_; }
  uint32_t BodyConsumed() const { return bodyConsumed_; }
  uint32_t BodyLength() const { return bodyLength; }
  // The outcome: 0, or the first failure of each kind. The verification error of an empty signed
  // file, which carries no signature, is KVARCHIVE_S_NOT_PROCESSED.
  uint32_t DecryptionError() const { return decryptionError_; }
  uint32_t VerificationError() const { return verificationError_; }
  uint32_t OutputError() const { return outputError_; }
  int ChecksumOk() const { return checksumOk_; }
  uint32_t ComputedChecksum() const { return computedChecksum_; }

  // Filled by the parser (the wider fields first, which keeps the object small: an archive may
  // hold a great many files). From the header: "TimeDate-Info", seconds since 1970,
  int64_t fileTime;
  // from the information record,
  std::atomic<int> base64;      // the body is Base64 text
  std::atomic<int> compressed;  // the body is a zlib stream (also "Compress-Info")
  std::atomic<int> timestamp;   // the record carries a timestamp
  // from the section header line,
  uint32_t headerLength;             // F3
  std::atomic<uint32_t> bodyLength;  // F5; raised for Base64 line ends by GetReadyForDecode
  uint32_t expectedChecksum;         // F7; 0 skips the comparison
  // and from the header.
  uint32_t fileAttributes;  // "FileAttributes-Info"
  uint16_t permissionBits;  // "Permission-Info"
  ALG_ID cipherAlgorithm;   // "DEK-Info"
  uint32_t keyLength;       // key bits from "DEK-Info" (the effective bits for RC2)
  BinaryData iv;
  // The originator's wrapped key, in the platform's byte order.
  BinaryData originatorKey;
  // Owned reference; shared with the owner's certificate pool when read from the header.
  PCCERT_CONTEXT originatorCertificate;
  ALG_ID micAlgorithm;
  // Set by the caller before decoding: the file is passed over.
  int skip;
  // The signature as stored (big-endian; encrypted in mode 4).
  BinaryData mic;
  // Owned reference, shared like the originator's.
  PCCERT_CONTEXT signerCertificate;

 private:
  // Run by Release: frees certificates, keys, digest and chain.
  ~FileDecoder();

  // CreateOutputFile's path and stream: 0 or the code.
  uint32_t OpenOutputFile();
  // The chain of the mode, from the tail outward; 0 or the builder's code.
  uint32_t BuildChain();
  // Writes count bytes into the chain head until it has taken them all.
  uint32_t WriteChain(uint8_t* data, uint32_t count);
  // A failed body: both error fields, the chain and the output released, the output deleted.
  void FailBody(uint32_t status);
  // Releases the chain head and the output stream (closing the file).
  void ReleaseChain();
  // Deletes the output file, if one was created, and forgets its path.
  void DeleteOutput();
  // The file being written, until it is named or deleted.
  std::unique_ptr<OutputFile> outputFile_;
  // The file name it is to have in its folder.
  LocalString finalName_;
  // Releases the session key, its context, the digest, the signer key and the certificates
  // (file_decoder_keys.cc).
  void ReleaseKeys();
  // The same without the certificates.
  void ReleaseHandles();

  OutputStream* chainHead_;
  FileOutputStream* output_;
  LocalString outputPath_;
  int ownsOutput_;
  uint32_t index_;
  LocalString name_;
  uint32_t mode_;
  uint32_t size_;
  std::atomic<uint32_t> bodyConsumed_;
  HCRYPTPROV keyProvider_;
  HCRYPTKEY sessionKey_;
  uint32_t computedChecksum_;
  int checksumOk_;
  HCRYPTPROV hashProvider_;
  HCRYPTHASH hash_;
  HCRYPTKEY signerKey_;
  int32_t refCount_;
  FileDecoderOwner* owner_;
  // Written by the worker, read by the caller's queries while it runs.
  std::atomic<uint32_t> decryptionError_;
  std::atomic<uint32_t> verificationError_;
  std::atomic<uint32_t> outputError_;
  // Set by ReleaseSpent, with the number of recipients the header named.
  bool spent_;
  uint32_t recipientCount_;
  std::unique_ptr<RecipientIDInfoList> recipients_;
};

}  // namespace kv

#endif  // KVARCHIV_DECODE_STREAM_FILE_DECODER_H_
