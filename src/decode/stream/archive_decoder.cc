#include "decode/stream/archive_decoder.h"

#include "base/log_messages.h"
#include "base/top_up_buffer.h"
#include "decode/lock_hold.h"
#include "decode/stream/file_decoder.h"
#include "format/archive_markers.h"
#include "base/percent.h"
#include "kvarchiv/kvarchiv_codes.h"

namespace kv {

namespace {

// A start with the wait flag looks at the running worker in steps of this many milliseconds.
constexpr DWORD kWaitStep = 1000;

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
      streamInput_(false),
      listFromStream_(false),
      listLoaded_(false),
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
  streamInput_ = PathIsStream();
  HANDLE archive = CreateFileA(archivePath_.Get(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (archive == INVALID_HANDLE_VALUE) return GetLastError();
  DWORD high = 0;
  const DWORD low = streamInput_ ? 0 : GetFileSize(archive, &high);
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

bool ArchiveDecoder::PathIsStream() const {
  struct _stat64i32 status {};
  // A path that cannot be examined (or a file too large for this form) is opened as a file.
  if (_stat64i32(archivePath_.Get(), &status) != 0) return false;
  return (status.st_mode & _S_IFMT) == _S_IFIFO || (status.st_mode & _S_IFMT) == _S_IFCHR;
}

int ArchiveDecoder::AllocateReadBuffer(TopUpBuffer& buffer, uint64_t size) const {
  const uint32_t capacity = size <= readBufferBytes_ ? static_cast<uint32_t>(size) : readBufferBytes_;
  if (buffer.Allocate(capacity) || buffer.Allocate(capacity / 2)) return 1;
  buffer.Allocate(capacity / 4);
  return buffer.Capacity() != 0;
}

uint32_t ArchiveDecoder::GrowReadBuffer(TopUpBuffer& buffer) {
  const uint32_t capacity = buffer.Capacity();
  if (capacity >= kMaxReadBufferBytes) {
    // A section start or header that does not fit even now; anything else taking nothing of a full
    // buffer is not an archive this parser can read.
    KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, kMsgReadFailed, archivePath_.Get());
    const uint32_t state = parserState_;
    return state == kParserFileLine || state == kParserHeader ? KVARCHIVE_E_HEADER_TOO_LARGE : KVARCHIVE_E_BAD_FORMAT;
  }
  const uint32_t grown = capacity > kMaxReadBufferBytes / 2 ? kMaxReadBufferBytes : capacity * 2;
  if (!buffer.Grow(grown)) {
    KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, kMsgNoMemory);
    return KVARCHIVE_E_NO_MEMORY;
  }
  return 0;
}

uint32_t ArchiveDecoder::ReadArchive(HANDLE archive, uint64_t size) {
  const bool stream = streamInput_;
  if ((size == 0 && !stream) || stopRequest_ != 0) return 0;
  if (stream) {
    // Read once: unless the list was had already, the parser takes it from the front of the input.
    LockHold hold(lock_);
    listFromStream_ = !listLoaded_ && files_.Count() == 0;
  } else if (LoadFileList() == 0) {
    // Loaded here when decoding started first; otherwise this waits for a load still under way.
    return lastError_ != 0 ? static_cast<uint32_t>(lastError_) : KVARCHIVE_E_NO_FILE_LIST;
  }
  TopUpBuffer buffer;
  if (!AllocateReadBuffer(buffer, stream ? readBufferBytes_ : size)) {
    KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, kMsgNoMemory);
    return KVARCHIVE_E_NO_MEMORY;
  }
  uint64_t remaining = size;  // a file's bytes still to read; unused for a stream
  bool ended = false;         // every byte has been read
  uint64_t received = 0;      // bytes read, for a stream that turns out empty
  uint32_t status = 0;
  while (!ended) {
    if (stopRequest_ != 0) break;
    const uint32_t room = buffer.FreeSpace();
    uint8_t* place = buffer.Compact();
    DWORD read = 0;
    if (!ReadFile(archive, place, room, &read, nullptr)) {
      status = GetLastError();
      break;
    }
    if (stream) {
      // A stream ends when a read gives nothing; the bytes before it are then handed on as final.
      ended = read == 0 && room != 0;
      received += read;
      // An empty input is an archive of 0 bytes, as for a file: nothing to decode.
      if (ended && received == 0) return 0;
    } else {
      if (read == 0 && room != 0) {
        // The archive ended before its size: it shrank while it was read.
        KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, kMsgFraming, archivePath_.Get());
        status = KVARCHIVE_E_UNEXPECTED_EOF;
        break;
      }
      remaining = read < remaining ? remaining - read : 0;
      ended = remaining == 0;
    }
    buffer.Commit(read);
    uint32_t taken = 0;
    // The parser's stages may decrypt body bytes in place: the block is the worker's own.
    status = Parse(const_cast<uint8_t*>(buffer.ReadPointer()), buffer.Available(), ended ? 1 : 0, &taken, nullptr);
    buffer.Consume(taken);
    consumed_ += taken;
    if (status != 0 || stopRequest_ != 0) break;
    if (parserState_ == kParserDone) {
      // The last listed file has ended: whatever follows (the end marker, another archive, any
      // other bytes) is not read.
      const uint64_t rest = buffer.Available() + remaining;
      if (rest > MarkerLength(kArchiveEndMarker) || (stream && !ended)) {
        KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_INFO, kMsgCompleted, "data after the archive's last file is ignored");
      }
      break;
    }
    if (taken == 0 && buffer.FreeSpace() == 0 && !ended) {
      // A full buffer the parser takes nothing of (a header larger than the buffer).
      status = GrowReadBuffer(buffer);
      if (status != 0) break;
    }
  }
  if (status == 0 && stopRequest_ == 0 && parserState_ != kParserDone) {
    // Every byte was read and the last file never ended: a truncated archive is not a finished one.
    KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, kMsgFraming, archivePath_.Get());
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
  LockHold hold(lock_);
  // Without a loaded file list there is nothing to measure: the percentages stay as they were.
  FileDecoder* file = FileAt(currentFile_);
  if (file != nullptr) {
    *filePercent = static_cast<WORD>(Percent(file->BodyConsumed(), file->BodyLength()));
    // The size of an input read as it comes is not known before its end.
    *totalPercent = streamInput_ ? 0 : static_cast<WORD>(Percent(consumed_, archiveSize_));
  }
  return state;
}

FileDecoder* ArchiveDecoder::FileAt(uint32_t index) {
  if (index < byIndex_.size()) return byIndex_[index];
  return files_.GetAt(static_cast<int32_t>(index));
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
  byIndex_.clear();
  files_.Clear();
  certificates_.Clear();
  streamList_.SetCapacity(0);
  if (listFile_ != nullptr) {
    fclose(listFile_);
    listFile_ = nullptr;
  }
  contexts_.ReleaseAll();
  outputFolder_.Release();
  archivePath_.Release();
}

}  // namespace kv
