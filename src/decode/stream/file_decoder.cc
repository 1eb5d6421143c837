#include "decode/stream/file_decoder.h"

#include <charconv>
#include <new>
#include <string_view>

#include "base/log_messages.h"
#include "decode/output_file.h"
#include "decode/output_folders.h"
#include "decode/output_path.h"
#include "decode/stream/file_decoder_owner.h"
#include "format/archive_markers.h"
#include "kvarchiv/kvarchiv.h"
#include "kvarchiv/kvarchiv_codes.h"
#include "streams/base64_decode_stream.h"
#include "streams/crc_output_stream.h"
#include "streams/data_expand_output_stream.h"
#include "streams/decrypt_output_stream.h"
#include "streams/file_output_stream.h"
#include "streams/hash_output_stream.h"
#include "streams/observed_threaded_output_stream.h"
#include "streams/stream_chain.h"
#include "streams/threaded_output_stream.h"

namespace kv {

namespace {

// The section end marker as the body search looks for it, without its line end.
constexpr std::string_view kEndMarker(kFileEndMarker, MarkerLength(kFileEndMarker) - 2);
// Bytes at the end of a buffer that may hold the CR LF and the start of an end marker cut by the
// buffer's end: they wait for the next buffer instead of going into the chain.
constexpr uint32_t kMarkerHoldback = 2 + kEndMarker.size() - 1;
// How far before the stored end of a raw body the end marker is looked for. Below the marker's
// length, so that a body whose content ends with the marker text is never cut.
constexpr uint32_t kRawLengthTolerance = 16;
// With this many bytes behind the stored end of a raw body in the buffer and no marker among them,
// the stored length holds: they cover the CR LF and the marker at every place within the tolerance.
constexpr uint32_t kRawEndZone = kRawLengthTolerance + 2 + kEndMarker.size();
// Permission bits that "Permission-Info" may restore: the owner's read and write bits.
constexpr int kRestoredPermissions = 0x180;

// Position of the end marker in count bytes, or npos.
size_t FindEndMarker(const uint8_t* data, uint32_t count) {
  return std::string_view(reinterpret_cast<const char*>(data), count).find(kEndMarker);
}

// Message 55 with the file decoder's code for exhausted memory.
uint32_t OutOfMemory() {
  KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, kMsgNoMemory);
  return ERROR_NOT_ENOUGH_MEMORY;
}

}  // namespace

FileDecoder::FileDecoder(const char* name, uint32_t mode, uint32_t size, uint32_t index, FileDecoderOwner* owner)
    : fileTime(0),
      base64(0),
      compressed(0),
      timestamp(0),
      headerLength(0),
      bodyLength(0),
      expectedChecksum(0),
      fileAttributes(0),
      permissionBits(0),
      cipherAlgorithm(0),
      keyLength(0),
      originatorCertificate(nullptr),
      micAlgorithm(0),
      skip(0),
      signerCertificate(nullptr),
      chainHead_(nullptr),
      output_(nullptr),
      ownsOutput_(0),
      index_(index),
      name_(name),
      mode_(mode),
      size_(size),
      bodyConsumed_(0),
      keyProvider_(0),
      sessionKey_(0),
      computedChecksum_(0),
      checksumOk_(0),
      hashProvider_(0),
      hash_(0),
      signerKey_(0),
      refCount_(1),
      owner_(owner),
      decryptionError_(0),
      verificationError_(0),
      outputError_(0),
      spent_(false),
      recipientCount_(0) {}

FileDecoder::~FileDecoder() {
  ReleaseChain();
  ReleaseKeys();
  if (recipients_ != nullptr) recipients_->Clear();
}

RecipientIDInfoList* FileDecoder::Recipients() {
  if (recipients_ == nullptr) recipients_.reset(new (std::nothrow) RecipientIDInfoList());
  return recipients_.get();
}

int32_t FileDecoder::AddRef() { return ++refCount_; }

int32_t FileDecoder::Release() {
  const int32_t count = --refCount_;
  if (count == 0) delete this;
  return count;
}

uint32_t FileDecoder::GetReadyForDecode() {
  bodyConsumed_ = 0;
  KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_INFO, kMsgOperationStarts, "GetReadyForDecode");
  if ((mode_ == KVARCHIVE_MODE_SIGNED || mode_ == KVARCHIVE_MODE_SIGNED_AND_ENCRYPTED) && mic.Length() == 0 &&
      size_ != 0) {
    // Only an empty file is written without a MIC: any other signed file without one cannot be
    // verified, and nothing of it is decoded.
    KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, kMsgOperationFailed, "GetReadyForDecode",
               KVARCHIVE_E_INCOMPLETE_HEADER);
    verificationError_ = KVARCHIVE_E_INCOMPLETE_HEADER;
    if (mode_ == KVARCHIVE_MODE_SIGNED_AND_ENCRYPTED) decryptionError_ = KVARCHIVE_S_NOT_PROCESSED;
    return KVARCHIVE_E_INCOMPLETE_HEADER;
  }
  if (output_ == nullptr) {
    const uint32_t result = CreateOutputFile();
    if (result != 0) {
      outputError_ = result;
      return result;
    }
  }
  ownsOutput_ = 1;
  uint32_t result;
  switch (mode_) {
    case KVARCHIVE_MODE_SIGNED:
      result = PrepareVerify();
      if (result == 0) result = BuildChain();
      if (result != 0) verificationError_ = result;
      break;
    case KVARCHIVE_MODE_ENCRYPTED:
      result = RecoverSessionKey();
      if (result == 0) result = BuildChain();
      if (result != 0) decryptionError_ = result;
      break;
    case KVARCHIVE_MODE_SIGNED_AND_ENCRYPTED:
      result = RecoverSessionKey();
      if (result != 0) {
        decryptionError_ = result;
        break;
      }
      result = PrepareVerify();
      if (result == 0) result = BuildChain();
      if (result != 0) verificationError_ = result;
      break;
    default:
      result = KVARCHIVE_E_BAD_MODE;
      break;
  }
  if (result == 0) {
    // The stored length counts Base64 characters only: add the CR LF of every full line, and two.
    if (base64 != 0) bodyLength += bodyLength / 64 * 2 + 2;
    return 0;
  }
  ReleaseChain();
  ownsOutput_ = 0;
  DeleteOutput();
  KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, kMsgOperationFailed, "GetReadyForDecode", result);
  return result;
}

uint32_t FileDecoder::CreateOutputFile() {
  if (owner_->WriteFiles() == 0) return 0;
  const uint32_t result = OpenOutputFile();
  if (result != 0) outputError_ = result;
  return result;
}

uint32_t FileDecoder::OpenOutputFile() {
  LocalString base;
  if (!owner_->OutputFolder().IsEmpty()) {
    base = owner_->OutputFolder();
  } else {
    if (!base.Allocate(MAX_PATH)) return OutOfMemory();
    const DWORD length = GetCurrentDirectoryA(MAX_PATH, base.Buffer());
    if (length == 0) return GetLastError();
    if (length >= MAX_PATH) return ERROR_FILENAME_EXCED_RANGE;
  }
  LocalString folder;
  LocalString file;
  if (!SplitStoredName(name_.Get(), folder, file)) {
    // Nothing of the stored name can be used below the output folder.
    KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, kMsgFileNotCreated, name_.Get(), ERROR_INVALID_NAME);
    return ERROR_INVALID_NAME;
  }
  // Each folder below the output folder is entered only as a real folder, never through a link.
  LocalString dir;
  const uint32_t entered = EnterOutputFolders(base.Get(), owner_->UseFolders() != 0 ? folder.Get() : "", dir, nullptr);
  if (entered != 0) return entered;
  // Written under a temporary name; it is named when it is found good (RestoreAttributes).
  std::unique_ptr<OutputFile> output(new (std::nothrow) OutputFile());
  if (output == nullptr) return OutOfMemory();
  const uint32_t result = output->Create(dir.Get(), owner_ != nullptr ? &owner_->SweptFolders() : nullptr);
  if (result != 0) return result;
  finalName_ = file;
  if (finalName_.Get() == nullptr) return OutOfMemory();
  if (output_ != nullptr) output_->Release();
  output_ = output->Stream();
  output_->AddRef();
  outputFile_ = std::move(output);
  outputPath_.Release();
  return 0;
}

uint32_t FileDecoder::BuildChain() {
  const bool signedOnly = mode_ == KVARCHIVE_MODE_SIGNED;
  if (mode_ != KVARCHIVE_MODE_ENCRYPTED && hash_ == 0) {
    return signedOnly ? KVARCHIVE_E_SIGN_CHAIN : OutOfMemory();
  }
  StreamChain chain(output_);
  // A big file's stages run on four cores: reading; Base64, decryption and inflating; hashing; writing.
  // The hash and the file take each block in turn from one ring, with no copy between them.
  const bool split = ThreadedOutputStream::PaysFor(size_);
  OutputStream* const below = split ? nullptr : chain.top();
  OutputStream* check;
  if (mode_ == KVARCHIVE_MODE_ENCRYPTED) {
    check = new (std::nothrow) CrcOutputStream(below, &computedChecksum_);
  } else {
    check = new (std::nothrow) HashOutputStream(below, hash_);
  }
  if (check == nullptr) return OutOfMemory();
  bool made;
  if (split) {
    OutputStream* const observed = new (std::nothrow) ObservedThreadedOutputStream(check, chain.top());
    check->Release();
    made = chain.Push(observed);
  } else {
    made = chain.Push(check);
  }
  if (made && compressed != 0) made = chain.Push(new (std::nothrow) DataExpandOutputStream(chain.top()));
  if (made && !signedOnly) made = chain.Push(new (std::nothrow) DecryptOutputStream(chain.top(), sessionKey_));
  if (!made) return OutOfMemory();
  if (base64 != 0 && !chain.Push(new (std::nothrow) Base64DecodeStream(chain.top()))) {
    KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, kMsgNoMemory);
    return signedOnly ? KVARCHIVE_E_SIGN_CHAIN : ERROR_NOT_ENOUGH_MEMORY;
  }
  if (split && !chain.Push(new (std::nothrow) ThreadedOutputStream(chain.top()))) return OutOfMemory();
  chainHead_ = chain.Take();
  return 0;
}

uint32_t FileDecoder::WriteBody(uint8_t* data, uint32_t length, uint32_t final, uint32_t* bodyConsumed, int* fileDone) {
  if (chainHead_ == nullptr) {
    // No chain: the file was never made ready, or it is finished already.
    KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, kMsgOperationFailed, "WriteBody", ERROR_INVALID_FUNCTION);
    return ERROR_INVALID_FUNCTION;
  }
  const uint32_t total = bodyLength;
  const uint32_t taken = bodyConsumed_;
  const uint32_t remaining = total > taken ? total - taken : 0;
  // Base64 text holds no "[": the marker is looked for from the buffer's start. A raw body is
  // searched only near its stored end, which its content could otherwise fake.
  const uint32_t start = base64 != 0 || remaining <= kRawLengthTolerance ? 0 : remaining - kRawLengthTolerance;
  uint32_t part = 0;
  bool ends = false;
  if (start < length) {
    const size_t at = FindEndMarker(data + start, length - start);
    if (at != std::string_view::npos) {
      const uint32_t marker = start + static_cast<uint32_t>(at);
      part = marker >= 2 ? marker - 2 : 0;
      ends = true;
    }
  }
  if (!ends) {
    const uint32_t safe = length > kMarkerHoldback ? length - kMarkerHoldback : 0;
    if (remaining > length && final != 0) {
      // The archive ends inside the body: what was written is not the file.
      KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, kMsgFraming, name_.Get());
      bodyConsumed_ += length;
      *bodyConsumed += length;
      FailBody(KVARCHIVE_E_UNEXPECTED_EOF);
      return KVARCHIVE_E_UNEXPECTED_EOF;
    }
    if (final != 0 || (base64 == 0 && remaining <= length && length - remaining >= kRawEndZone)) {
      // No marker near the stored end although it would be in the buffer: the length holds.
      part = remaining;
      ends = true;
    } else if (start >= length) {
      part = length;
    } else if (base64 != 0) {
      // The text runs up to the marker, however short its stored length.
      part = safe;
    } else {
      part = remaining < safe ? remaining : safe;
    }
  }
  bodyConsumed_ += part;
  *bodyConsumed += part;
  uint32_t status = part != 0 ? WriteChain(data, part) : 0;
  if (status == 0 && ends) {
    // The closing write makes every stage release what it holds back. When it fails (damaged pad
    // bytes, a cut zlib stream) the file was never checked: it goes like any failed body.
    uint8_t none = 0;
    uint32_t consumed = 0;
    int done = 0;
    status = chainHead_->Write(&none, 0, 1, &consumed, &done);
    // The final write reaches the file stage and flushes it; this makes sure of it before the
    // file is checked and its attributes restored.
    if (status == 0 && output_ != nullptr) status = output_->Flush();
    if (status == 0) {
      status = FinishFile();
      if (status == 0) *fileDone = 1;
      return status;
    }
  }
  if (status != 0) FailBody(status);
  return status;
}

uint32_t FileDecoder::WriteChain(uint8_t* data, uint32_t count) {
  while (count > 0) {
    uint32_t consumed = 0;
    int done = 0;
    const uint32_t status = chainHead_->Write(data, count, 0, &consumed, &done);
    if (status != 0) return status;
    if (done != 0) return 0;
    if (consumed == 0 || consumed > count) {
      // A stage that takes nothing would keep this loop from ending.
      KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, kMsgOperationFailed, "WriteBody", ERROR_INTERNAL_ERROR);
      return ERROR_INTERNAL_ERROR;
    }
    data += consumed;
    count -= consumed;
  }
  return 0;
}

void FileDecoder::FailBody(uint32_t status) {
  decryptionError_ = status;
  verificationError_ = status;
  ReleaseChain();
  DeleteOutput();
}

uint32_t FileDecoder::FinishFile() {
  uint32_t result = 0;
  if (mode_ == KVARCHIVE_MODE_SIGNED || mode_ == KVARCHIVE_MODE_SIGNED_AND_ENCRYPTED) {
    if (mic.Length() == 0 && bodyConsumed_ == 0 && size_ == 0) {
      // An empty file carries no MIC: nothing was signed, and nothing is reported as checked.
      verificationError_ = KVARCHIVE_S_NOT_PROCESSED;
    } else if (mic.Length() == 0) {
      // A body without a MIC to check it against is not verified.
      KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, kMsgBadSignature, KVARCHIVE_E_INCOMPLETE_HEADER);
      result = KVARCHIVE_E_INCOMPLETE_HEADER;
      verificationError_ = result;
    } else {
      result = VerifySignature();
      if (result != 0) {
        KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, kMsgBadSignature, result);
        verificationError_ = result;
      }
    }
  } else if (mode_ == KVARCHIVE_MODE_ENCRYPTED) {
    if (expectedChecksum == 0 || expectedChecksum == computedChecksum_) {
      checksumOk_ = 1;
    } else {
      checksumOk_ = 0;
      KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, kMsgBadChecksum);
      result = KVARCHIVE_E_BAD_CHECKSUM;
      decryptionError_ = result;
    }
  }
  if (output_ != nullptr && output_->Total() != size_)
    KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, kMsgSizeMismatch, size_);
  ReleaseChain();
  // Only a file found good gets a name; a failed one leaves nothing behind.
  if (result != 0) {
    DeleteOutput();
    return result;
  }
  const uint32_t named = RestoreAttributes();
  if (named != 0) outputError_ = named;
  return named;
}

uint32_t FileDecoder::RestoreAttributes() {
  if (outputFile_ == nullptr) return 0;
  // As the header's fields apply in turn: Permission-Info's write bit, then the attributes' read-only.
  bool readOnly = false;
  if (permissionBits != 0) readOnly = (permissionBits & kRestoredPermissions & _S_IWRITE) == 0;
  if (fileAttributes != 0) readOnly = (fileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
  // TimeDate-Info is unsigned 32-bit seconds, whichever sign its text was written with.
  const int64_t time = static_cast<int64_t>(static_cast<uint32_t>(fileTime));
  const uint32_t result = outputFile_->Commit(finalName_.Get(), owner_->Overwrite() != 0, time, readOnly);
  if (result == 0) outputPath_ = outputFile_->FinalPath();
  outputFile_.reset();
  // The final path says it all from here; thousands of finished files need not keep their names twice.
  finalName_.Release();
  return result;
}

void FileDecoder::ReleaseChain() {
  if (chainHead_ != nullptr) {
    chainHead_->Release();
    chainHead_ = nullptr;
  }
  if (output_ != nullptr) {
    output_->Release();
    output_ = nullptr;
  }
}

void FileDecoder::DeleteOutput() {
  // Only the temporary file: a named file was found good.
  if (outputFile_ != nullptr) {
    outputFile_->Discard();
    outputFile_.reset();
  }
  finalName_.Release();
  outputPath_.Release();
}

}  // namespace kv
