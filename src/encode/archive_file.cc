/*
 * Protects one source file for an archive: its content is read in blocks and pushed through a
 * chain of streams that can hash, compress, encrypt and armour it on the way to a file or a memory
 * buffer. ProtectFile, ProtectInto and ProtectInMemory differ in where the chain ends and in how
 * the body length is measured; all of them run ProtectSource, which sets up keys and chain, feeds
 * the blocks and finishes the digest. Digest, key, IV, CRC and body length stay in the object
 * afterwards, while the chain is gone. The encoder supplies settings, cancel flag and progress
 * counters.
 */
#include "encode/archive_file.h"

#include <new>

#include "base/log_messages.h"
#include "base/thread_count.h"
#include "crypto/choose_session_key_provider.h"
#include "crypto/create_digest_context.h"
#include "crypto/session_key.h"
#include "encode/archive_encoder.h"
#include "encode/block_reader.h"
#include "encode/source_checks.h"
#include "encode/source_size.h"
#include "kvarchiv/kvarchiv_codes.h"
#include "streams/base64_encode_stream.h"
#include "streams/encrypt_output_stream.h"
#include "streams/file_output_stream.h"
#include "streams/hash_output_stream.h"
#include "streams/memory_output_stream.h"
#include "streams/parallel_compress_output_stream.h"
#include "streams/stream_chain.h"
#include "streams/threaded_output_stream.h"

namespace kv {
namespace {

// An armoured body holds lines of 64 characters, each full one followed by CR LF: 66 bytes.
constexpr uint64_t kArmouredLineBytes = 66;
constexpr uint64_t kLineEndBytes = 2;

// Base64 characters of an armoured body of total bytes, line ends not counted.
uint64_t ArmouredLength(uint64_t total) { return total - kLineEndBytes * (total / kArmouredLineBytes); }

}  // namespace

ArchiveFile::ArchiveFile(const char* sourcePath, DWORD mode, ArchiveEncoder* encoder)
    : mode_(mode),
      sourcePath_(sourcePath),
      chainHead_(nullptr),
      fileStream_(nullptr),
      chainTail_(nullptr),
      chainThreads_(0),
      digestContext_(0),
      digestHash_(0),
      sessionContext_(0),
      sessionKey_(0),
      contentCrc_(0),
      crcTable_{},
      bodyLength_(0),
      refCount_(1),
      encoder_(encoder),
      ownsSessionContext_(false),
      complete_(false) {
  // ProtectSource updates the content CRC in this mode alone, so the other modes leave the table
  // zeroed.
  if (mode_ == KVARCHIVE_MODE_ENCRYPTED) BuildCrcTable(crcTable_);
}

// The chain goes first because its stages were given the hash and key handles. The hash and the
// key are then destroyed before the contexts they were made in.
ArchiveFile::~ArchiveFile() {
  ReleaseChain();
  if (fileStream_ != nullptr) fileStream_->Release();
  if (digestHash_ != 0) CryptDestroyHash(digestHash_);
  if (digestContext_ != 0) CryptReleaseContext(digestContext_, 0);
  if (sessionKey_ != 0) CryptDestroyKey(sessionKey_);
  if (ownsSessionContext_ && sessionContext_ != 0) CryptReleaseContext(sessionContext_, 0);
}

int32_t ArchiveFile::AddRef() { return ++refCount_; }

// The count is returned from a local copy, since the object no longer exists once it reaches 0.
// The creator holds the first reference, as refCount_ starts at 1.
int32_t ArchiveFile::Release() {
  const int32_t count = --refCount_;
  if (count == 0) delete this;
  return count;
}

// The context stays the caller's and is not released here. One that SetUpSessionKey obtained for
// this file is released before it is replaced.
void ArchiveFile::SetSessionContext(HCRYPTPROV context) {
  if (ownsSessionContext_ && sessionContext_ != 0) CryptReleaseContext(sessionContext_, 0);
  sessionContext_ = context;
  ownsSessionContext_ = false;
}

// The pointer is cleared so that a repeated call does nothing: EndProtect releases the chain, and
// its callers do so again for files that never got that far.
void ArchiveFile::ReleaseChain() {
  if (chainHead_ != nullptr) {
    chainHead_->Release();
    chainHead_ = nullptr;
  }
}

DWORD ArchiveFile::ProtectFile(const char* temporaryPath) {
  complete_ = false;
  bodyLength_ = 0;
  protectedPath_.Assign(temporaryPath);
  FileOutputStream* stream = new (std::nothrow) FileOutputStream();
  if (stream == nullptr) {
    KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, kMsgNoMemory);
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  DWORD code = stream->Open(temporaryPath);
  if (code == 0) code = ProtectInto(*stream, nullptr);
  // Drops only the creating reference; ProtectInto took its own and has already flushed the stream
  // and given that one back.
  stream->Release();
  return code;
}

DWORD ArchiveFile::ProtectInto(FileOutputStream& tail, BodyStart* start) {
  complete_ = false;
  bodyLength_ = 0;
  tail.AddRef();
  fileStream_ = &tail;
  // Borrowed without a reference of its own: fileStream_ holds the stream, and this pointer is
  // cleared before that reference is dropped.
  chainTail_ = &tail;
  // What the tail held before the body, the start's room included.
  uint64_t before = tail.Total();
  bool lastPushed = false;
  DWORD code = ProtectSource(true, lastPushed, nullptr, start, &before);
  // The length is the tail's growth. If it held 1000 bytes and the start added 200, before is
  // 1200, and a total of 5000 gives a body of 3800. EndProtect has released the chain by now.
  if (lastPushed) SetBodyLength(fileStream_->Total() - before);
  // Only the key material, digest, CRC and body length outlive the protection; the chain of a
  // file that stopped early (or had no content) goes here.
  ReleaseChain();
  chainTail_ = nullptr;
  // A body file is read back next: what the stream gathered must be in it.
  const DWORD flushed = fileStream_->Flush();
  // An earlier error is kept over the flush's. A failed flush also takes back complete_, which
  // ProtectSource set before the bytes were written out.
  if (code == 0 && flushed != 0) {
    code = flushed;
    complete_ = false;
  }
  fileStream_->Release();
  fileStream_ = nullptr;
  return code;
}

// All of body.Total() is taken as the body length, so body must be empty on entry. The encoder's
// progress is not touched; contentBytes tells the caller how much content was read.
DWORD ArchiveFile::ProtectInMemory(MemoryOutputStream& body, uint64_t& contentBytes) {
  complete_ = false;
  bodyLength_ = 0;
  contentBytes = 0;
  chainTail_ = &body;
  // The caller runs files side by side on every thread allowed: one file's chain keeps to its own.
  chainThreads_ = 1;
  bool lastPushed = false;
  // No start and no before: fileStream_ is not set on this path, and ProtectSource would read its
  // total.
  const DWORD code = ProtectSource(false, lastPushed, &contentBytes, nullptr, nullptr);
  if (lastPushed) SetBodyLength(body.Total());
  ReleaseChain();
  chainTail_ = nullptr;
  chainThreads_ = 0;
  return code;
}

// With armour on, the line ends are taken off: 152 bytes hold two full lines of 66 and a rest of
// 20, so the length is 152 - 4 = 148.
void ArchiveFile::SetBodyLength(uint64_t total) {
  bodyLength_ = total;
  const EncoderSettings* settings = encoder_->Settings();
  if (settings != nullptr && settings->armour != 0) bodyLength_ = ArmouredLength(bodyLength_);
}

// Returns 0 after a cancel too, so callers must look at complete_ as well as the code. An empty
// source skips the loop and EndProtect: lastPushed stays false, the body length 0, and the file
// still counts as complete.
DWORD ArchiveFile::ProtectSource(bool counted, bool& lastPushed, uint64_t* contentBytes, BodyStart* start,
                                 uint64_t* before) {
  lastPushed = false;
  DWORD code = StartProtect();
  if (code != 0) return code;
  BlockReader source;
  code = source.Open(sourcePath_.Get());
  // A source that grew past what the format's lengths hold since it was added.
  if (code == 0 && source.Size() > kLargestSource) code = KVARCHIVE_E_TOO_LARGE;
  if (counted) encoder_->SetCurrentSize(source.Size());
  // Runs once the keys are set up and the size is known, but before any body byte is pushed.
  if (code == 0 && start != nullptr) code = start->BeforeBody(*this, source.Size());
  // Measured again after the start has written, so that its bytes are not counted as body.
  if (before != nullptr) *before = fileStream_->Total();
  bool pushed = false;
  while (code == 0 && source.Remaining() > 0) {
    DWORD got = 0;
    uint8_t* block = nullptr;
    code = source.Next(kBlockSize, block, got);
    if (code != 0) break;
    const uint32_t last = source.Remaining() == 0 ? 1 : 0;
    // Taken before Protect, which gets the block through a non-const pointer, so the CRC covers
    // the content as it was read.
    if (mode_ == KVARCHIVE_MODE_ENCRYPTED) UpdateCrc(crcTable_, contentCrc_, block, got);
    code = Protect(block, got, last);
    if (code != 0) break;
    pushed = last != 0;
    if (counted) encoder_->AddDone(got);
    if (contentBytes != nullptr) *contentBytes += got;
    // Checked after the block is counted. A cancel during the last block changes nothing, as
    // pushed is already set and the file is finished normally; an earlier one leaves complete_
    // false.
    if (encoder_->CancelRequested()) break;
  }
  if (code == 0 && pushed) {
    code = EndProtect();
    lastPushed = true;
  }
  complete_ = code == 0 && source.Remaining() == 0;
  return code;
}

// Key and digest are made before the chain, whose stages take their handles when they are
// constructed.
DWORD ArchiveFile::StartProtect() {
  KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_INFO, kMsgOperationStarts, "File::StartProtect");
  DWORD code = 0;
  switch (mode_) {
    case KVARCHIVE_MODE_SIGNED:
      code = SetUpDigest();
      if (code == 0) code = BuildChain(true, false);
      break;
    case KVARCHIVE_MODE_ENCRYPTED:
      code = SetUpSessionKey();
      if (code == 0) code = BuildChain(false, true);
      break;
    case KVARCHIVE_MODE_SIGNED_AND_ENCRYPTED:
      code = SetUpSessionKey();
      if (code == 0) code = SetUpDigest();
      if (code == 0) code = BuildChain(true, true);
      break;
    default:
      code = KVARCHIVE_E_BAD_MODE;
      break;
  }
  if (code != 0) KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, kMsgOperationFailed, "StartProtect", code);
  return code;
}

DWORD ArchiveFile::SetUpDigest() { return CreateDigestContext(CALG_SHA1, &digestContext_, &digestHash_); }

DWORD ArchiveFile::SetUpSessionKey() {
  const EncryptionParameters* encryption = encoder_->Encryption();
  if (encryption == nullptr) return KVARCHIVE_E_NO_SESSION_PROVIDER;
  // With a context already set (the caller's) the key is made there and nowhere else.
  HCRYPTPROV context = sessionContext_;
  DWORD code =
      ChooseSessionKeyProvider(encryption->algorithm, encryption->keyBits, GenerateSessionKey, &context, &sessionKey_);
  if (code != 0) return code;
  // No context was given, so the one the key was made in becomes this file's own and the
  // destructor releases it.
  if (sessionContext_ == 0) {
    sessionContext_ = context;
    ownsSessionContext_ = true;
  }
  return GenerateSessionIv(sessionContext_, &sessionKey_, iv_);
}

// Stages are pushed from the tail upwards, so data meets them in reverse. A big signed, encrypted,
// compressed and armoured file passes hash, thread, compress, encrypt, thread, armour, tail. The
// digest thus covers the plain content, and compression comes before encryption because encrypted
// bytes hardly shrink.
DWORD ArchiveFile::BuildChain(bool hash, bool encrypt) {
  const EncoderSettings* settings = encoder_->Settings();
  const bool compress = settings != nullptr && settings->compress != 0;
  const bool armour = settings != nullptr && settings->armour != 0;
  const DWORD failure = encrypt ? KVARCHIVE_E_ENCRYPT_CHAIN : KVARCHIVE_E_SIGN_CHAIN;
  ReleaseChain();
  StreamChain chain(chainTail_);
  bool built = true;
  // A big file's stages run on three cores: hashing, compressing or encrypting, armour and writing.
  // A file made inside the prefetch pool keeps to its one thread.
  const bool split = chainThreads_ != 1 && ThreadedOutputStream::PaysFor(SourceSize(sourcePath_.Get()));
  if (armour) built = chain.Push(new (std::nothrow) Base64EncodeStream(chain.top()));
  if (built && split && (encrypt || compress)) built = chain.Push(new (std::nothrow) ThreadedOutputStream(chain.top()));
  if (built && encrypt) built = chain.Push(new (std::nothrow) EncryptOutputStream(chain.top(), sessionKey_));
  // Deflated in blocks on every thread allowed; the bytes are the same for any thread count.
  if (built && compress)
    built = chain.Push(new (std::nothrow) ParallelCompressOutputStream(
        chain.top(), chainThreads_ != 0 ? chainThreads_ : ThreadCount()));
  if (built && split) built = chain.Push(new (std::nothrow) ThreadedOutputStream(chain.top()));
  if (built && hash) built = chain.Push(new (std::nothrow) HashOutputStream(chain.top(), digestHash_));
  if (!built) {
    KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, kMsgNoMemory);
    return failure;
  }
  // Only a whole chain gets here; after a failed push chainHead_ stays null.
  chainHead_ = chain.Take();
  return 0;
}

// Pushes one block, calling the head again with the rest while it consumes only part: of 4096
// bytes with 4000 consumed, the last 96 go in the next call, with the same last flag.
DWORD ArchiveFile::Protect(uint8_t* bytes, uint32_t length, uint32_t last) {
  DWORD code = 0;
  if (length == 0) {
    // An empty block is passed on only to tell the chain that the content has ended.
    if (last != 0) code = chainHead_->Write(bytes, 0, last, nullptr, nullptr);
  } else {
    while (length > 0) {
      // Counted per call: the cipher stages add to consumed rather than set it.
      uint32_t consumed = 0;
      int done = 0;
      code = chainHead_->Write(bytes, length, last, &consumed, &done);
      if (code != 0 || done != 0) break;
      // Leaves before the subtraction below, which would wrap if consumed exceeded length.
      if (consumed >= length) break;
      bytes += consumed;
      length -= consumed;
    }
  }
  if (code != 0) KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, kMsgOperationFailed, "Protect", code);
  return code;
}

DWORD ArchiveFile::EndProtect() {
  KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_INFO, kMsgOperationStarts, "File::EndProtect");
  DWORD code = 0;
  if (mode_ == KVARCHIVE_MODE_SIGNED || mode_ == KVARCHIVE_MODE_SIGNED_AND_ENCRYPTED) {
    DWORD size = 0;
    // The first call asks only for the size, the second fills the buffer. Reading the value
    // finalises the hash, so no content can be added after this.
    if (digestHash_ == 0 || !CryptGetHashParam(digestHash_, HP_HASHVAL, nullptr, &size, 0) ||
        !digest_.SetLength(size)) {
      code = KVARCHIVE_E_HASH;
    } else if (!CryptGetHashParam(digestHash_, HP_HASHVAL, digest_.Data(), &size, 0)) {
      KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, kMsgHash);
      // Emptied so that a failed read does not leave a digest of the right length with wrong
      // bytes.
      digest_.SetLength(0);
      SetLastError(KVARCHIVE_E_HASH);
      code = KVARCHIVE_E_HASH;
    }
  }
  // Released on failure too, and before the callers read the tail's total.
  ReleaseChain();
  return code;
}

}  // namespace kv
