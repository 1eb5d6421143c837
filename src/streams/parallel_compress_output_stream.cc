#include "streams/parallel_compress_output_stream.h"

#include <zlib.h>

#include <cstring>
#include <new>

#include "base/log_messages.h"
#include "kvarchiv/kvarchiv_codes.h"

namespace kv {
namespace {

constexpr uint32_t kDictionary = BlockDeflater::kDictionarySize;
constexpr uint32_t kHeaderBytes = 2;
constexpr uint32_t kTrailerBytes = 4;

// The zlib header a level-3 deflate stream with a 32 KiB window starts with (RFC 1950): method 8,
// window 2^15, level flag 1 (a fast level), no dictionary, check bits making it a multiple of 31.
void WriteHeader(uint8_t* out) {
  const unsigned cmf = 0x78;
  unsigned flg = 1u << 6;
  flg += 31 - ((cmf << 8) + flg) % 31;
  out[0] = static_cast<uint8_t>(cmf);
  out[1] = static_cast<uint8_t>(flg);
}

}  // namespace

ParallelCompressOutputStream::ParallelCompressOutputStream(OutputStream* next, unsigned threads)
    : next_(Hold(next)),
      threads_(threads != 0 ? threads : 1),
      jobs_(nullptr),
      job_count_(0),
      filling_(0),
      taken_(0),
      passed_(0),
      submitted_(0),
      adler_(1),
      finished_(false),
      status_(0),
      final_(1),
      workers_(nullptr),
      worker_count_(0),
      threads_tried_(false),
      work_(nullptr),
      finished_job_(nullptr),
      stopping_(false) {
  InitializeCriticalSection(&lock_);
}

ParallelCompressOutputStream::~ParallelCompressOutputStream() {
  if (worker_count_ != 0) {
    EnterCriticalSection(&lock_);
    stopping_ = true;
    SetEvent(work_);
    LeaveCriticalSection(&lock_);
    for (unsigned i = 0; i < worker_count_; ++i) {
      WaitForSingleObject(workers_[i], INFINITE);
      CloseHandle(workers_[i]);
    }
  }
  delete[] workers_;
  if (work_ != nullptr) CloseHandle(work_);
  if (finished_job_ != nullptr) CloseHandle(finished_job_);
  delete[] jobs_;
  DeleteCriticalSection(&lock_);
  Drop(next_);
}

uint32_t ParallelCompressOutputStream::Fail(uint32_t code, unsigned message) {
  KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, message);
  SetLastError(code);
  status_ = code;
  return code;
}

bool ParallelCompressOutputStream::Prepare() {
  // Two blocks per thread: one being compressed, one filled or waiting meanwhile.
  const unsigned count = threads_ > 1 ? 2 * threads_ : 1;
  jobs_ = new (std::nothrow) Job[count];
  if (jobs_ == nullptr) return false;
  job_count_ = count;
  // The first block has no input before it to look back on.
  if (!jobs_[0].input.Reserve(kBlockSize)) return false;
  jobs_[0].state = JobState::kFilling;
  return true;
}

void ParallelCompressOutputStream::StartThreads() {
  threads_tried_ = true;
  if (threads_ <= 1) return;
  work_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  finished_job_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  workers_ = new (std::nothrow) HANDLE[threads_];
  if (work_ == nullptr || finished_job_ == nullptr || workers_ == nullptr) return;
  // Fewer threads than asked for (or none: the caller's thread alone) give the same bytes.
  for (unsigned i = 0; i < threads_; ++i) {
    unsigned id = 0;
    HANDLE worker = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, &WorkerProc, this, 0, &id));
    if (worker == nullptr) break;
    workers_[worker_count_++] = worker;
  }
}

void ParallelCompressOutputStream::Compress(BlockDeflater& deflater, Job& job) {
  const uint8_t* own = job.input.Data() + job.dictionary_length;
  // The first block leaves room for the zlib header in front of its deflate data.
  const uint32_t offset = job.number == 0 ? kHeaderBytes : 0;
  job.failed =
      !deflater.Deflate(job.input.Data(), job.dictionary_length, own, job.length, job.last, job.output, offset);
  job.adler = static_cast<uint32_t>(adler32(adler32(0, Z_NULL, 0), own, job.length));
}

unsigned __stdcall ParallelCompressOutputStream::WorkerProc(void* self) {
  static_cast<ParallelCompressOutputStream*>(self)->Work();
  return 0;
}

void ParallelCompressOutputStream::Work() {
  BlockDeflater deflater;
  EnterCriticalSection(&lock_);
  while (!stopping_) {
    if (taken_ == submitted_) {
      LeaveCriticalSection(&lock_);
      WaitForSingleObject(work_, INFINITE);
      EnterCriticalSection(&lock_);
      continue;
    }
    Job& job = jobs_[taken_ % job_count_];
    ++taken_;
    // Reset under the lock, only while no job waits: a submitted job always finds the event set.
    if (taken_ == submitted_) ResetEvent(work_);
    job.state = JobState::kWorking;
    LeaveCriticalSection(&lock_);
    Compress(deflater, job);
    EnterCriticalSection(&lock_);
    job.state = JobState::kDone;
    SetEvent(finished_job_);
  }
  LeaveCriticalSection(&lock_);
}

uint32_t ParallelCompressOutputStream::Submit(bool last) {
  Job& job = jobs_[filling_ % job_count_];
  job.last = last;
  job.number = filling_;
  job.failed = false;
  // A file of one block never starts a thread.
  if (!last && !threads_tried_) StartThreads();
  if (worker_count_ == 0) {
    Compress(local_, job);
    job.state = JobState::kDone;
    submitted_ = filling_ + 1;
  } else {
    EnterCriticalSection(&lock_);
    job.state = JobState::kQueued;
    submitted_ = filling_ + 1;
    SetEvent(work_);
    LeaveCriticalSection(&lock_);
  }
  uint32_t status = 0;
  bool passed = true;
  while (status == 0 && passed && passed_ < submitted_) status = PassOldest(false, &passed);
  return status;
}

uint32_t ParallelCompressOutputStream::PassOldest(bool wait, bool* passed) {
  *passed = false;
  Job& job = jobs_[passed_ % job_count_];
  if (worker_count_ != 0) {
    EnterCriticalSection(&lock_);
    while (job.state != JobState::kDone) {
      if (!wait) {
        LeaveCriticalSection(&lock_);
        return 0;
      }
      LeaveCriticalSection(&lock_);
      WaitForSingleObject(finished_job_, INFINITE);
      EnterCriticalSection(&lock_);
    }
    LeaveCriticalSection(&lock_);
  } else if (job.state != JobState::kDone) {
    return 0;
  }
  if (job.failed) {
    return job.last ? Fail(KVARCHIVE_E_COMPRESS_FINISH, kMsgFinishFailed)
                    : Fail(KVARCHIVE_E_COMPRESS_CHUNK, kMsgChunkFailed);
  }
  adler_ = static_cast<uint32_t>(adler32_combine(adler_, job.adler, static_cast<z_off_t>(job.length)));
  uint32_t size = job.output.Length();
  if (job.number == 0) WriteHeader(job.output.Data());
  if (job.last) {
    if (!job.output.Reserve(uint64_t{size} + kTrailerBytes)) {
      return Fail(KVARCHIVE_E_COMPRESS_FINISH, kMsgFinishFailed);
    }
    uint8_t* trailer = job.output.Data() + size;
    trailer[0] = static_cast<uint8_t>(adler_ >> 24);
    trailer[1] = static_cast<uint8_t>(adler_ >> 16);
    trailer[2] = static_cast<uint8_t>(adler_ >> 8);
    trailer[3] = static_cast<uint8_t>(adler_);
    size += kTrailerBytes;
  }
  const uint32_t status = Pass(next_, job.output.Data(), size, job.last ? final_ : 0);
  ++passed_;
  *passed = true;
  if (status != 0) status_ = status;
  return status;
}

uint32_t ParallelCompressOutputStream::BeginBlock() {
  const Job& previous = jobs_[filling_ % job_count_];
  const uint64_t number = filling_ + 1;
  uint32_t status = 0;
  bool passed = false;
  // The ring is full while the slot of the new block still holds a block not passed on.
  while (status == 0 && number - passed_ >= job_count_) status = PassOldest(true, &passed);
  if (status != 0) return status;
  Job& job = jobs_[number % job_count_];
  if (!job.input.Reserve(uint64_t{kDictionary} + kBlockSize)) return Fail(KVARCHIVE_E_COMPRESS_CHUNK, kMsgChunkFailed);
  // The previous block is full, so its last 32 KiB are the window of this one. It may be compressed
  // meanwhile: both sides only read it. With a ring of one, it is this very slot, already passed on.
  const uint8_t* tail = previous.input.Data() + previous.dictionary_length + previous.length - kDictionary;
  std::memmove(job.input.Data(), tail, kDictionary);
  job.dictionary_length = kDictionary;
  job.length = 0;
  if (worker_count_ != 0) EnterCriticalSection(&lock_);
  job.state = JobState::kFilling;
  if (worker_count_ != 0) LeaveCriticalSection(&lock_);
  filling_ = number;
  return 0;
}

uint32_t ParallelCompressOutputStream::Write(uint8_t* data, uint32_t length, uint32_t final, uint32_t* consumed,
                                             int* done) {
  if (status_ != 0) return status_;
  if (finished_) {
    if (length == 0 && final == 0) return 0;
    return Fail(KVARCHIVE_E_COMPRESS_CHUNK, kMsgChunkFailed);
  }
  if (jobs_ == nullptr && !Prepare()) return Fail(KVARCHIVE_E_COMPRESS_CHUNK, kMsgChunkFailed);
  uint32_t status = 0;
  const uint8_t* from = data;
  uint32_t left = length;
  while (left > 0 && status == 0) {
    Job& job = jobs_[filling_ % job_count_];
    // A full block is handed on only once more input follows, so the last block is never empty
    // (unless the whole input is) and write boundaries do not change the bytes.
    if (job.length == kBlockSize) {
      status = Submit(false);
      if (status == 0) status = BeginBlock();
      continue;
    }
    const uint32_t take = left < kBlockSize - job.length ? left : kBlockSize - job.length;
    std::memcpy(job.input.Data() + job.dictionary_length + job.length, from, take);
    job.length += take;
    from += take;
    left -= take;
  }
  if (status == 0 && final != 0) {
    final_ = final;
    status = Submit(true);
    bool passed = false;
    while (status == 0 && passed_ < submitted_) status = PassOldest(true, &passed);
    finished_ = true;
  }
  if (status == 0) {
    if (consumed != nullptr) *consumed = length;
    if (done != nullptr) *done = 1;
  }
  return status;
}

}  // namespace kv
