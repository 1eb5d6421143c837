#include "decode/archive_decoder.h"

#include "base/top_up_buffer.h"
#include "decode/file_decoder.h"
#include "format/percent.h"
#include "kvarchiv/kvarchiv_codes.h"

namespace kv {

namespace {

// A start with the wait flag looks at the running worker in steps of this many milliseconds.
constexpr DWORD kWaitStep = 1000;

// Holds the decoder's lock for a scope.
class LockHold {
 public:
  explicit LockHold(CRITICAL_SECTION& lock) : lock_(lock) { EnterCriticalSection(&lock_); }
  ~LockHold() { LeaveCriticalSection(&lock_); }
  LockHold(const LockHold&) = delete;
  LockHold& operator=(const LockHold&) = delete;

 private:
  CRITICAL_SECTION& lock_;
};

}  // namespace

ArchiveDecoder::ArchiveDecoder(const char* path, DWORD length)
    : listFile_(nullptr),
      writeFiles_(1),
      useFolders_(1),
      overwrite_(0),
      archiveSize_(0),
      consumed_(0),
      worker_(nullptr),
      workerId_(0),
      state_(KVARCHIVE_DECODER_CREATED),
      parserState_(kParserSeekFileStart),
      currentFile_(0),
      stopRequest_(0),
      lastError_(0),
      readBufferBytes_(kReadBufferBytes),
      skipRemaining_(0),
      released_(false) {
  archivePath_.AssignLimited(path, length);
  InitializeCriticalSection(&lock_);
}

ArchiveDecoder::~ArchiveDecoder() {
  Release();
  DeleteCriticalSection(&lock_);
}

HANDLE ArchiveDecoder::Start(int wait) {
  HANDLE worker;
  bool started = false;
  {
    LockHold hold(lock_);
    if (worker_ == nullptr && state_ < KVARCHIVE_DECODER_RUNNING) {
      const uint32_t previous = state_;
      state_ = KVARCHIVE_DECODER_RUNNING;
      worker_ = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, &ArchiveDecoder::WorkerProc, this, 0, &workerId_));
      if (worker_ == nullptr) state_ = previous;
      started = worker_ != nullptr;
    }
    worker = worker_;
  }
  if (started && wait != 0) {
    while (state_ == KVARCHIVE_DECODER_RUNNING) WaitForSingleObject(worker, kWaitStep);
  }
  return worker;
}

unsigned __stdcall ArchiveDecoder::WorkerProc(void* argument) {
  if (argument == nullptr) return 0xFFFFFFFFu;
  ArchiveDecoder* decoder = static_cast<ArchiveDecoder*>(argument);
  decoder->state_ = KVARCHIVE_DECODER_RUNNING;
  const uint32_t result = decoder->ReadLoop();
  if (result != 0) {
    decoder->lastError_ = result;
    decoder->state_ = KVARCHIVE_DECODER_FAILED;
  } else {
    decoder->state_ = decoder->stopRequest_ != 0 ? KVARCHIVE_DECODER_CANCELLED : KVARCHIVE_DECODER_FINISHED;
  }
  // The final state is the last write: a caller that sees it may read every result and free the decoder.
  return result;
}

uint32_t ArchiveDecoder::ReadLoop() {
  parserState_ = kParserSeekFileStart;
  currentFile_ = 0;
  consumed_ = 0;
  HANDLE archive = CreateFileA(archivePath_.Get(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (archive == INVALID_HANDLE_VALUE) return GetLastError();
  DWORD high = 0;
  const DWORD low = GetFileSize(archive, &high);
  uint32_t status;
  if (low == INVALID_FILE_SIZE && GetLastError() != 0) {
    status = GetLastError();
  } else {
    const uint64_t size = (static_cast<uint64_t>(high) << 32) | low;
    archiveSize_ = size;
    status = ReadArchive(archive, size);
  }
  CloseHandle(archive);
  return status;
}

int ArchiveDecoder::AllocateReadBuffer(TopUpBuffer& buffer, uint64_t size) const {
  const uint32_t capacity = size <= readBufferBytes_ ? static_cast<uint32_t>(size) : readBufferBytes_;
  if (buffer.Allocate(capacity) || buffer.Allocate(capacity / 2)) return 1;
  buffer.Allocate(capacity / 4);
  return buffer.Capacity() != 0;
}

uint32_t ArchiveDecoder::ReadArchive(HANDLE archive, uint64_t size) {
  if (size == 0 || stopRequest_ != 0) return 0;
  // Decoding started before the list was read: the parser would consume nothing, so read it now.
  if (files_.Count() == 0 && LoadFileList() == 0) {
    return lastError_ != 0 ? static_cast<uint32_t>(lastError_) : KVARCHIVE_E_NO_FILE_LIST;
  }
  TopUpBuffer buffer;
  if (!AllocateReadBuffer(buffer, size)) {
    KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, 55);
    return KVARCHIVE_E_NO_MEMORY;
  }
  uint64_t remaining = size;
  uint32_t status = 0;
  while (remaining != 0) {
    if (stopRequest_ != 0) break;
    const uint32_t room = buffer.FreeSpace();
    uint8_t* place = buffer.Compact();
    DWORD read = 0;
    if (!ReadFile(archive, place, room, &read, nullptr)) {
      status = GetLastError();
      break;
    }
    if (read == 0 && room != 0) {
      // The archive ended before its size: it shrank while it was read.
      KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, 7, archivePath_.Get());
      status = KVARCHIVE_E_UNEXPECTED_EOF;
      break;
    }
    buffer.Commit(read);
    remaining = read < remaining ? remaining - read : 0;
    const uint32_t final = remaining == 0;
    uint32_t taken = 0;
    // The parser's stages may decrypt body bytes in place: the block is the worker's own.
    status = Parse(const_cast<uint8_t*>(buffer.ReadPointer()), buffer.Available(), final, &taken, nullptr);
    buffer.Consume(taken);
    consumed_ += taken;
    if (status != 0 || stopRequest_ != 0) break;
    if (taken == 0 && buffer.FreeSpace() == 0 && remaining != 0) {
      // A full buffer the parser takes nothing of (a header larger than the buffer) cannot progress.
      KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, 43, archivePath_.Get());
      status = KVARCHIVE_E_BAD_FORMAT;
      break;
    }
  }
  if (status == 0 && stopRequest_ == 0 && remaining == 0 && parserState_ != kParserDone) {
    // Every byte was read and the last file never ended: a truncated archive is not a finished one.
    KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, 7, archivePath_.Get());
    status = KVARCHIVE_E_UNEXPECTED_EOF;
  }
  return status;
}

DWORD ArchiveDecoder::GetStatus(int stop, WORD* filePercent, WORD* fileIndex, WORD* totalPercent) {
  if (stop != 0) Stop();
  *fileIndex = static_cast<WORD>(currentFile_);
  const uint32_t state = state_;
  if (state == KVARCHIVE_DECODER_FINISHED) {
    *filePercent = 100;
    *totalPercent = 100;
    return state;
  }
  uint32_t current;
  {
    LockHold hold(lock_);
    current = currentFile_;
  }
  // Without a loaded file list there is nothing to measure: the percentages stay as they were.
  FileDecoder* file = files_.GetAt(static_cast<int32_t>(current));
  if (file != nullptr) {
    *filePercent = static_cast<WORD>(Percent(file->BodyConsumed(), file->BodyLength()));
    *totalPercent = static_cast<WORD>(Percent(consumed_, archiveSize_));
  }
  return state;
}

HANDLE ArchiveDecoder::Worker() {
  LockHold hold(lock_);
  return worker_;
}

void ArchiveDecoder::Stop() {
  stopRequest_ = 1;
  if (state_ == KVARCHIVE_DECODER_RUNNING) {
    HANDLE worker = Worker();
    if (worker != nullptr) WaitForSingleObject(worker, INFINITE);
  }
}

void ArchiveDecoder::Release() {
  if (released_) return;
  released_ = true;
  if (state_ == KVARCHIVE_DECODER_RUNNING) Stop();
  // The worker may still be returning after its final state: nothing is freed before it has ended.
  HANDLE worker = Worker();
  if (worker != nullptr) {
    WaitForSingleObject(worker, INFINITE);
    CloseHandle(worker);
    LockHold hold(lock_);
    worker_ = nullptr;
  }
  files_.Clear();
  if (listFile_ != nullptr) {
    fclose(listFile_);
    listFile_ = nullptr;
  }
  contexts_.ReleaseAll();
  outputFolder_.Release();
  archivePath_.Release();
}

}  // namespace kv
