// ArchiveFile: one input file of an encoder. When the worker reaches it, the file protects its
// content into a temporary file, or straight into the archive, through a chain of stages (digest, compression,
// encryption, armour) and keeps what the archive writer needs for the file's header and section: the digest, the
// session key with its IV, the content CRC and the body length.
#ifndef KVARCHIV_ENCODE_ARCHIVE_FILE_H_
#define KVARCHIV_ENCODE_ARCHIVE_FILE_H_

#include <cstdint>

#include "base/binary_data.h"
#include "base/local_string.h"
#include "base/win.h"
#include "base/crc.h"

namespace kv {

class ArchiveEncoder;
class FileOutputStream;
class MemoryOutputStream;
class OutputStream;

class ArchiveFile;

// Told by ArchiveFile::ProtectInto once the key material is made and the source is open, before
// the first byte of the body goes out: where the body's room in the archive is laid out.
class BodyStart {
 public:
  // sourceSize is the size the source had when it was opened. A nonzero code ends the protection
  // with that code before any content is read.
  virtual DWORD BeforeBody(ArchiveFile& file, uint64_t sourceSize) = 0;

 protected:
  ~BodyStart() = default;
};

class ArchiveFile {
 public:
  // Bytes read from the source, and pushed through the chain, at a time.
  static constexpr uint32_t kBlockSize = 8192;

  // Keeps a copy of the path, the mode (2, 3 or 4; others fail when protected) and the encoder,
  // which is not owned. The reference count starts at 1; mode 3 builds the CRC table.
  ArchiveFile(const char* sourcePath, DWORD mode, ArchiveEncoder* encoder);

  ArchiveFile(const ArchiveFile&) = delete;
  ArchiveFile& operator=(const ArchiveFile&) = delete;

  // Adds a reference; returns the new count.
  virtual int32_t AddRef();
  // Drops a reference; the file destroys itself at 0, and 0 is returned.
  virtual int32_t Release();

  // Uses the caller's session context for the file's session key, without owning it; a context
  // the file owned before is released.
  void SetSessionContext(HCRYPTPROV context);

  // Protects the whole source into the file at temporaryPath (created or truncated), counting the
  // content read in the encoder's progress and stopping after the block during which a cancel is
  // seen. 0, or the code of the first failure: 8 (no memory for the output stage), the platform's
  // file and CryptoAPI errors (ERROR_HANDLE_EOF when the source ends before the size it had when
  // opened), KVARCHIVE_E_NOT_REGULAR_FILE or KVARCHIVE_E_TOO_LARGE for a source that became a FIFO
  // or device or grew past 4 GiB since it was added, the chain's and the stages' codes.
  DWORD ProtectFile(const char* temporaryPath);
  // As ProtectFile, with tail (which stays the caller's, and open) in place of the body file: the
  // body goes after what tail held, and BodyLength counts only what this file added. start, when
  // given, is told before the first byte; its code ends the protection. ProtectedPath stays null.
  DWORD ProtectInto(FileOutputStream& tail, BodyStart* start);
  // ProtectFile into body instead of a file, on any thread, without counting the encoder's
  // progress (the writer counts it when it writes the section): contentBytes tells what was read.
  // The chain keeps to the calling thread. Same codes as ProtectFile, and 8 when body refuses more.
  DWORD ProtectInMemory(MemoryOutputStream& body, uint64_t& contentBytes);
  // Prepares the session key and IV and/or the digest for the mode and builds the chain. 0, or the
  // code (logged as message 87 with "StartProtect"): 0xC0ED0072 for a mode other than 2, 3, 4,
  // 0xC0ED0073 without encryption parameters, 0xC0ED0074 / 0xC0ED0075 when a stage cannot be
  // made, and the providers' errors.
  DWORD StartProtect();
  // Pushes length bytes (transformed in place by cipher stages) through the chain; last marks the
  // final block. 0, or the stage's code (logged as message 87 with "Protect").
  DWORD Protect(uint8_t* bytes, uint32_t length, uint32_t last);
  // Reads the digest (modes 2 and 4) and releases the chain. 0, or 0xC0ED003A.
  DWORD EndProtect();

  // The protection mode.
  DWORD Mode() const { return mode_; }
  // The source path as it was added.
  const char* SourcePath() const { return sourcePath_.Get(); }
  // The name the caller chose to store the file under; null when the name comes from the path.
  const char* ChosenName() const { return chosenName_.Get(); }
  // Stores the file under name (taken over) instead of the name its path gives.
  void SetChosenName(LocalString&& name) { chosenName_ = static_cast<LocalString&&>(name); }
  // The temporary file holding the protected body; null before ProtectFile.
  const char* ProtectedPath() const { return protectedPath_.Get(); }
  // The 20-byte SHA-1 of the content once the whole content was protected (modes 2 and 4); empty
  // otherwise, and then no MIC is written.
  const BinaryData& Digest() const { return digest_; }
  // The context of the session key (modes 3 and 4).
  HCRYPTPROV SessionContext() const { return sessionContext_; }
  // The session key, with its IV set (modes 3 and 4); 0 before protection.
  HCRYPTKEY SessionKey() const { return sessionKey_; }
  // The IV set on the session key.
  const BinaryData& Iv() const { return iv_; }
  // The CRC of the content bytes in mode 3; 0 in the other modes.
  uint16_t ContentCrc() const { return contentCrc_; }
  // Length of the body in the archive's terms: Base64 characters without line ends when armoured,
  // bytes otherwise. 0 until the whole content was protected.
  uint64_t BodyLength() const { return bodyLength_; }
  // Whether the last ProtectFile took the whole source into the body (an empty source included),
  // rather than stopping for a cancel.
  bool Complete() const { return complete_; }

 protected:
  // Releases the chain, the file stage, the hash and its context, the session key and (when owned)
  // its context; the IV and digest wipe themselves.
  virtual ~ArchiveFile();

 private:
  // The SHA-1 hash of the content in a context chosen for digests.
  DWORD SetUpDigest();
  // A new session key of the encoder's algorithm with its IV.
  DWORD SetUpSessionKey();
  // Builds the chain of the mode from the file stage outward; head and stages are the file's.
  DWORD BuildChain(bool hash, bool encrypt);
  // Releases the chain head, which releases the stages below it.
  void ReleaseChain();
  // Protects the source through a chain onto chainTail_: StartProtect, every block, EndProtect
  // once the last block went through (then lastPushed). counted: into the encoder's progress.
  DWORD ProtectSource(bool counted, bool& lastPushed, uint64_t* contentBytes, BodyStart* start, uint64_t* before);
  // bodyLength_ for a tail that took total bytes (line ends not counted when armoured).
  void SetBodyLength(uint64_t total);

  DWORD mode_;
  LocalString protectedPath_;
  LocalString sourcePath_;
  LocalString chosenName_;
  OutputStream* chainHead_;
  FileOutputStream* fileStream_;
  // The chain's last stage while protecting (the body file, or memory); not owned.
  OutputStream* chainTail_;
  // Threads the chain's compression may use; 0: the process's thread count.
  unsigned chainThreads_;
  HCRYPTPROV digestContext_;
  HCRYPTHASH digestHash_;
  BinaryData digest_;
  HCRYPTPROV sessionContext_;
  HCRYPTKEY sessionKey_;
  BinaryData iv_;
  uint16_t contentCrc_;
  CrcTable crcTable_;
  uint64_t bodyLength_;
  int32_t refCount_;
  ArchiveEncoder* encoder_;
  bool ownsSessionContext_;
  bool complete_;
};

}  // namespace kv

#endif  // KVARCHIV_ENCODE_ARCHIVE_FILE_H_
