#include "encode/archive_encoder.h"

#include <new>

#include "base/file_system.h"
#include "base/log_messages.h"
#include "format/cipher_table.h"
#include "crypto/signature.h"
#include "encode/archive_file.h"
#include "encode/archive_writer.h"
#include "encode/asn1_records.h"
#include "encode/parameter_copies.h"
#include "encode/source_checks.h"
#include "encode/stored_name.h"
#include "base/percent.h"
#include "kvarchiv/kvarchiv_codes.h"
#include "streams/file_output_stream.h"

namespace kv {
namespace {

// How long a status call waits for a running worker before it reads the progress: paces callers
// that poll in a loop.
constexpr DWORD kStatusWaitMs = 200;

DWORD Refuse(const char* operation, DWORD code) {
  KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, kMsgOperationFailed, operation, code);
  SetLastError(code);
  return code;
}

}  // namespace

ArchiveEncoder::ArchiveEncoder(const EncoderSettings* settings, const void* keyMaterial)
    : worker_(nullptr),
      workerId_(0),
      output_(nullptr),
      settings_(nullptr),
      signer_(nullptr),
      encryption_(nullptr),
      cancel_(0),
      state_(KVARCHIVE_ENCODER_CREATED),
      failure_(0),
      signing_(nullptr),
      index_(0),
      totalSize_(0),
      currentSize_(0),
      currentDone_(0),
      totalDone_(0),
      recordsMissing_(0) {
  InitializeCriticalSection(&lock_);
  InitializeCriticalSection(&progressLock_);
  if (settings == nullptr) {
    recordsMissing_ = ERROR_INVALID_PARAMETER;
    return;
  }
  settings_ = new (std::nothrow) EncoderSettings(*settings);
  if (settings_ == nullptr) {
    KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, kMsgNoMemory);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    recordsMissing_ = ERROR_NOT_ENOUGH_MEMORY;
    return;
  }
  CopyKeyMaterial(keyMaterial);
}

void ArchiveEncoder::CopyKeyMaterial(const void* keyMaterial) {
  const DWORD mode = settings_->mode;
  const bool signs = mode == KVARCHIVE_MODE_SIGNED || mode == KVARCHIVE_MODE_SIGNED_AND_ENCRYPTED;
  const bool encrypts = mode == KVARCHIVE_MODE_ENCRYPTED || mode == KVARCHIVE_MODE_SIGNED_AND_ENCRYPTED;
  if (!signs && !encrypts) return;  // such a mode needs no key material; its files fail when protected
  if (keyMaterial == nullptr) {
    recordsMissing_ = ERROR_INVALID_PARAMETER;
    return;
  }
  const SignerParameters* signer = nullptr;
  const EncryptionParameters* encryption = nullptr;
  if (mode == KVARCHIVE_MODE_SIGNED) {
    signer = static_cast<const SignerParameters*>(keyMaterial);
  } else if (mode == KVARCHIVE_MODE_ENCRYPTED) {
    encryption = static_cast<const EncryptionParameters*>(keyMaterial);
  } else {
    const auto* both = static_cast<const SignAndEncryptParameters*>(keyMaterial);
    signer = &both->signer;
    encryption = &both->encryption;
  }
  // The certificates are required: without them no header of the mode can be written. So is the
  // recipient array when a count is given.
  if ((signer != nullptr && signer->signerCertificate == nullptr) ||
      (encryption != nullptr && (encryption->originatorCertificate == nullptr ||
                                 (encryption->recipientCount > 0 && encryption->recipients == nullptr)))) {
    recordsMissing_ = ERROR_INVALID_PARAMETER;
    return;
  }
  if (signer != nullptr) {
    signer_ = CopySignerParameters(*signer);
    if (signer_ != nullptr) signing_ = new (std::nothrow) SigningContext(signer_->signerCertificate);
    if (signing_ == nullptr) {
      if (signer_ != nullptr) {
        KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, kMsgNoMemory);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        FreeSignerParameters(signer_);
        signer_ = nullptr;
      }
      recordsMissing_ = ERROR_NOT_ENOUGH_MEMORY;
      return;
    }
  }
  if (encryption != nullptr) {
    encryption_ = CopyEncryptionParameters(*encryption);
    if (encryption_ == nullptr) recordsMissing_ = ERROR_NOT_ENOUGH_MEMORY;
  }
}

ArchiveEncoder::~ArchiveEncoder() {
  if (state_.load() == KVARCHIVE_ENCODER_RUNNING) RequestCancel();
  // A worker that already entered its final state may still be returning: it must be gone too.
  HANDLE worker = WorkerHandle();
  if (worker != nullptr) {
    WaitForSingleObject(worker, INFINITE);
    CloseHandle(worker);
  }
  files_.Clear();
  delete settings_;
  FreeSignerParameters(signer_);
  FreeEncryptionParameters(encryption_);
  if (output_ != nullptr) output_->Release();
  // Releases the signing context if the encoder opened it.
  delete signing_;
  DeleteCriticalSection(&progressLock_);
  DeleteCriticalSection(&lock_);
}

HANDLE ArchiveEncoder::WorkerHandle() {
  EnterCriticalSection(&lock_);
  HANDLE worker = worker_;
  LeaveCriticalSection(&lock_);
  return worker;
}

DWORD ArchiveEncoder::CheckRecords(const char* operation) {
  return recordsMissing_ != 0 ? Refuse(operation, recordsMissing_) : 0;
}

BOOL ArchiveEncoder::AddFile(const char* path) { return AddSource(path, nullptr); }

BOOL ArchiveEncoder::AddSource(const char* path, LocalString* storedName) {
  if (path == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The attribute read's error stays as the reason (unchanged for a folder or an offline file).
  if (!FileIsAvailable(path)) return FALSE;
  // Only regular files the format can hold: a FIFO would block the worker for ever, and a size
  // above 32 bits would be written truncated.
  const DWORD unusable = CheckSourceFile(path);
  if (unusable != 0) {
    KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, kMsgOperationFailed, path, unusable);
    SetLastError(unusable);
    return FALSE;
  }
  if (CheckRecords("AddFile") != 0) return FALSE;
  // The archive's file list is written when encoding starts: a later file would get a section
  // that the list does not name.
  if (state_.load() != KVARCHIVE_ENCODER_CREATED) {
    Refuse("AddFile", ERROR_INVALID_FUNCTION);
    return FALSE;
  }
  ArchiveFile* file = new (std::nothrow) ArchiveFile(path, settings_->mode, this);
  if (file == nullptr || file->SourcePath() == nullptr) {
    if (file != nullptr) file->Release();
    KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, kMsgNoMemory);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  if (storedName != nullptr) file->SetChosenName(static_cast<LocalString&&>(*storedName));
  if (!files_.Add(file)) {
    file->Release();
    KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, kMsgNoMemory);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  if (encryption_ != nullptr && encryption_->sessionContext != 0) file->SetSessionContext(encryption_->sessionContext);
  return TRUE;
}

BOOL ArchiveEncoder::AddFileAs(const char* path, const char* storedName) {
  LocalString name;
  if (path == nullptr || !IsRelativeStoredName(storedName)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  name.Assign(storedName);
  if (name.Get() == nullptr) {
    KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, kMsgNoMemory);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  name.BackslashesToSlashes();
  return AddSource(path, &name);
}

BOOL ArchiveEncoder::EncodeToFile(const char* archivePath) {
  // One archive per encoder: a second call must not truncate the archive the first one wrote.
  if (state_.load() != KVARCHIVE_ENCODER_CREATED || WorkerHandle() != nullptr) {
    Refuse("EncodeToFile", ERROR_INVALID_FUNCTION);
    return FALSE;
  }
  if (CheckRecords("EncodeToFile") != 0) return FALSE;
  if (encryption_ != nullptr && !IsWritableCipher(encryption_->algorithm)) {
    Refuse("EncodeToFile", KVARCHIVE_E_UNSUPPORTED_CIPHER);
    return FALSE;
  }
  if (archivePath == nullptr) {
    Refuse("EncodeToFile", ERROR_INVALID_PARAMETER);
    return FALSE;
  }

  DWORD code = CheckRsaKeys(signer_, encryption_);
  if (code == 0) code = CheckArchiveIsNoInput(archivePath);
  if (code != 0) {
    Refuse("EncodeToFile", code);
    return FALSE;
  }

  BinaryData fileList;
  if (!BuildFileList(*this, fileList)) {
    const DWORD error = GetLastError();
    KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, kMsgNoFiles);
    SetLastError(error);
    return FALSE;
  }
  // The archive is written beside its path and takes the path's name only when it is complete.
  FileOutputStream* output = new (std::nothrow) FileOutputStream();
  if (output == nullptr) {
    KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, kMsgNoMemory);
    return FailEncode(ERROR_NOT_ENOUGH_MEMORY);
  }
  if (output_ != nullptr) output_->Release();
  output_ = output;
  code = destination_.Create(archivePath, *output_);
  if (code == 0) code = WriteArchiveStart(*output_, fileList);
  if (code != 0) return FailEncode(code);

  EnterCriticalSection(&lock_);
  state_ = KVARCHIVE_ENCODER_RUNNING;
  worker_ = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, &ArchiveEncoder::WorkerProc, this, 0, &workerId_));
  if (worker_ == nullptr) {
    code = GetLastError();
    state_ = KVARCHIVE_ENCODER_CREATED;
  }
  LeaveCriticalSection(&lock_);
  if (code != 0) return FailEncode(code);
  return TRUE;
}

BOOL ArchiveEncoder::FailEncode(DWORD code) {
  CloseOutput();
  destination_.Discard();
  Refuse("EncodeToFile", code);
  return FALSE;
}

void ArchiveEncoder::CloseOutput() {
  if (output_ == nullptr) return;
  output_->Release();
  output_ = nullptr;
}

DWORD ArchiveEncoder::CheckArchiveIsNoInput(const char* archivePath) {
  FileIdentity archive;
  // Nothing at the path yet: it can be none of the files.
  if (!IdentifyFile(archivePath, archive)) return 0;
  const int32_t count = static_cast<int32_t>(files_.Count());
  for (int32_t i = 0; i < count; ++i) {
    ArchiveFile* file = files_.GetAt(i);
    FileIdentity source;
    if (file != nullptr && IdentifyFile(file->SourcePath(), source) && source == archive) {
      KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, kMsgOperationFailed, file->SourcePath(),
                 static_cast<unsigned>(KVARCHIVE_E_ARCHIVE_IS_INPUT));
      return KVARCHIVE_E_ARCHIVE_IS_INPUT;
    }
  }
  return 0;
}

unsigned __stdcall ArchiveEncoder::WorkerProc(void* argument) {
  ArchiveEncoder* encoder = static_cast<ArchiveEncoder*>(argument);
  encoder->state_ = KVARCHIVE_ENCODER_RUNNING;
  encoder->state_ = WriteArchiveBody(*encoder);
  return 0;
}

DWORD ArchiveEncoder::GetStatus(int cancel, WORD* currentPercent, WORD* index, WORD* totalPercent) {
  if (cancel != 0) RequestCancel();
  if (state_.load() == KVARCHIVE_ENCODER_RUNNING) {
    HANDLE worker = WorkerHandle();
    if (worker != nullptr) WaitForSingleObject(worker, kStatusWaitMs);
  }
  const uint32_t state = state_.load();
  EnterCriticalSection(&progressLock_);
  *index = static_cast<WORD>(index_.load());
  if (state == KVARCHIVE_ENCODER_DONE) {
    *currentPercent = 100;
    *totalPercent = 100;
  } else {
    *currentPercent = static_cast<WORD>(Percent(currentDone_.load(), currentSize_.load()));
    *totalPercent = static_cast<WORD>(Percent(totalDone_.load(), totalSize_.load()));
  }
  LeaveCriticalSection(&progressLock_);
  if (state == KVARCHIVE_ENCODER_FAILED) SetLastError(failure_.load());
  return state;
}

void ArchiveEncoder::StartFile(uint32_t index) {
  EnterCriticalSection(&progressLock_);
  currentDone_ = 0;
  // Not yet opened: 0 %, not the 100 % a size of 0 would give before the real size drops it.
  currentSize_ = UINT64_MAX;
  index_ = index;
  LeaveCriticalSection(&progressLock_);
}

void ArchiveEncoder::SetCurrentSize(uint64_t n) {
  EnterCriticalSection(&progressLock_);
  currentSize_ = n;
  LeaveCriticalSection(&progressLock_);
}

void ArchiveEncoder::AddDone(uint64_t n) {
  EnterCriticalSection(&progressLock_);
  currentDone_ += n;
  totalDone_ += n;
  LeaveCriticalSection(&progressLock_);
}

void ArchiveEncoder::RequestCancel() {
  RaiseCancelFlag();
  if (state_.load() == KVARCHIVE_ENCODER_RUNNING) {
    HANDLE worker = WorkerHandle();
    if (worker != nullptr) WaitForSingleObject(worker, INFINITE);
  }
}

}  // namespace kv
