#include "encode/section_prefetch.h"

#include <new>

#include "base/log_messages.h"
#include "encode/archive_encoder.h"
#include "encode/archive_file.h"
#include "encode/archive_writer.h"
#include "kvarchiv/kvarchiv_codes.h"
#include "streams/memory_output_stream.h"
#include "streams/parallel_compress_output_stream.h"

namespace kv {
namespace {

// What a section holds besides its body: the section line, the information block and the header
// with its certificates, signature and wrapped keys; the sum is corrected once a section is made.
constexpr uint64_t kHeadAllowance = 16u << 10;
// The longest a cipher's padding makes a body.
constexpr uint64_t kPaddingBytes = 16;
// The writer waits for a section in steps, looking at the cancel flag between them.
constexpr DWORD kWaitStepMs = 50;

// The most bytes a body of source bytes can take: deflate's worst case of stored blocks and one
// sync flush per compressor block, the cipher's padding, then Base64 with its line ends.
uint64_t LargestBody(uint64_t source, const EncoderSettings& settings, bool encrypted) {
  uint64_t n = source;
  if (settings.compress != 0) n += n / 256 + 64 + 8 * (n / ParallelCompressOutputStream::kBlockSize + 1);
  if (encrypted) n += kPaddingBytes;
  if (settings.armour != 0) {
    n = 4 * ((n + 2) / 3);
    n += 2 * (n / 64 + 1);
  }
  return n;
}

bool Encrypts(DWORD mode) { return mode == KVARCHIVE_MODE_ENCRYPTED || mode == KVARCHIVE_MODE_SIGNED_AND_ENCRYPTED; }

}  // namespace

SectionPrefetch::SectionPrefetch(ArchiveEncoder& encoder)
    : encoder_(encoder),
      slots_(nullptr),
      count_(0),
      next_(0),
      writing_(0),
      ahead_(0),
      reserved_(0),
      waiting_(0),
      stopping_(false),
      failed_(false),
      room_(nullptr),
      ready_(nullptr),
      workers_(nullptr),
      workerCount_(0) {
  InitializeCriticalSection(&lock_);
}

SectionPrefetch::~SectionPrefetch() {
  Stop();
  if (slots_ != nullptr) {
    for (int32_t i = 0; i < count_; ++i) Clear(slots_[i].section);
    delete[] slots_;
  }
  if (room_ != nullptr) CloseHandle(room_);
  if (ready_ != nullptr) CloseHandle(ready_);
  DeleteCriticalSection(&lock_);
}

void SectionPrefetch::Start(unsigned threads) {
  const EncoderSettings* settings = encoder_.Settings();
  if (threads < 2 || settings == nullptr) return;
  ArchiveFileList& files = encoder_.Files();
  const int32_t count = static_cast<int32_t>(files.Count());
  if (count == 0) return;
  slots_ = new (std::nothrow) Slot[count];
  workers_ = new (std::nothrow) HANDLE[threads];
  room_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  ready_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  // Without them the writer does all, as with one thread.
  if (slots_ == nullptr || workers_ == nullptr || room_ == nullptr || ready_ == nullptr) return;
  count_ = count;
  for (int32_t i = 0; i < count; ++i) slots_[i].file = files.GetAt(i);
  ahead_ = static_cast<int32_t>(threads * kFilesAheadPerThread);
  for (unsigned i = 0; i < threads; ++i) {
    unsigned id = 0;
    HANDLE worker = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, &WorkerProc, this, 0, &id));
    if (worker == nullptr) break;
    workers_[workerCount_++] = worker;
  }
}

void SectionPrefetch::Stop() {
  if (workerCount_ == 0) return;
  EnterCriticalSection(&lock_);
  stopping_ = true;
  // Each thread that ends wakes the next waiting one.
  SetEvent(room_);
  LeaveCriticalSection(&lock_);
  for (unsigned i = 0; i < workerCount_; ++i) {
    WaitForSingleObject(workers_[i], INFINITE);
    CloseHandle(workers_[i]);
  }
  workerCount_ = 0;
  delete[] workers_;
  workers_ = nullptr;
}

unsigned __stdcall SectionPrefetch::WorkerProc(void* self) {
  static_cast<SectionPrefetch*>(self)->Work();
  return 0;
}

void SectionPrefetch::Work() {
  for (;;) {
    EnterCriticalSection(&lock_);
    const int32_t index = Claim();
    LeaveCriticalSection(&lock_);
    if (index < 0) return;
    Slot& slot = slots_[index];
    Prepare(slot);
    EnterCriticalSection(&lock_);
    // Once a file failed, the writer stops there: nothing after it is worth making.
    if (slot.section.code != 0) failed_ = true;
    if (slot.reserved > kHeadAllowance && slot.section.code == 0) {
      // The window counts what the section holds now rather than what it might have.
      const uint64_t made = slot.section.head.Length() + slot.expected;
      if (made < slot.reserved) {
        reserved_ -= slot.reserved - made;
        slot.reserved = made;
        WakeOne();
      }
    }
    slot.state = SlotState::kReady;
    SetEvent(ready_);
    LeaveCriticalSection(&lock_);
  }
}

int32_t SectionPrefetch::Claim() {
  const EncoderSettings& settings = *encoder_.Settings();
  const bool encrypted = Encrypts(encoder_.Mode());
  for (;;) {
    if (stopping_ || failed_ || encoder_.CancelRequested() || next_ >= count_) {
      // The writer may be waiting for a file no thread will begin now: it looks again; so does
      // the next waiting thread, which ends too.
      SetEvent(ready_);
      WakeOne();
      return -1;
    }
    Slot& slot = slots_[next_];
    if (!slot.sized) {
      // The size as the file is now: a file that grew since it was added is the writer's if it
      // grew past what is made ahead.
      WIN32_FILE_ATTRIBUTE_DATA data;
      const bool known =
          slot.file != nullptr && GetFileAttributesExA(slot.file->SourcePath(), GetFileExInfoStandard, &data);
      const uint64_t size = known ? (uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow : 0;
      if (!known || size > kLargestPrepared) {
        slot.state = SlotState::kNotPrepared;
        ++next_;
        SetEvent(ready_);
        continue;
      }
      const uint64_t body = LargestBody(size, settings, encrypted);
      slot.expected = static_cast<uint32_t>(body);
      slot.reserved = body + kHeadAllowance;
      slot.sized = true;
    }
    // Room in the window: a file that fits, or the writer's own file, which always may begin.
    const bool fits = next_ - writing_ < ahead_ && (reserved_ == 0 || reserved_ + slot.reserved <= kWindowBytes);
    if (!fits) {
      ++waiting_;
      LeaveCriticalSection(&lock_);
      WaitForSingleObject(room_, INFINITE);
      EnterCriticalSection(&lock_);
      --waiting_;
      continue;
    }
    slot.state = SlotState::kWorking;
    reserved_ += slot.reserved;
    ++next_;
    // One waiting thread is woken at a time; it wakes the next while there is room.
    WakeOne();
    return next_ - 1;
  }
}

void SectionPrefetch::Prepare(Slot& slot) {
  PreparedSection& section = slot.section;
  // The most a body may take: a source that grows while it is read cannot take memory for ever.
  const uint64_t most = 2 * LargestBody(kLargestPrepared, *encoder_.Settings(), Encrypts(encoder_.Mode()));
  MemoryOutputStream* body = new (std::nothrow) MemoryOutputStream(slot.expected, static_cast<uint32_t>(most));
  if (body == nullptr) {
    KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, kMsgNoMemory);
    section.code = ERROR_NOT_ENOUGH_MEMORY;
    section.step = "ProtectFile";
    return;
  }
  section.body = body;
  ArchiveFile& file = *slot.file;
  section.code = file.ProtectInMemory(*body, section.content);
  section.complete = file.Complete();
  if (section.code != 0) {
    section.step = "ProtectFile";
  } else if (section.complete) {
    section.code = BuildSection(encoder_, file, section.head);
    if (section.code != 0) section.step = "WriteSection";
  }
  slot.expected = body->Bytes().Length();
  if (section.code != 0 || !section.complete) Clear(section);
}

void SectionPrefetch::WakeOne() {
  if (waiting_ > 0) SetEvent(room_);
}

void SectionPrefetch::Clear(PreparedSection& section) {
  if (section.body != nullptr) section.body->Release();
  section.body = nullptr;
  section.head.SetLength(0);
}

const PreparedSection* SectionPrefetch::Take(int32_t index) {
  if (workerCount_ == 0 || index < 0 || index >= count_) return nullptr;
  EnterCriticalSection(&lock_);
  if (writing_ != index) {
    writing_ = index;
    WakeOne();
  }
  const PreparedSection* taken = nullptr;
  for (;;) {
    Slot& slot = slots_[index];
    if (slot.state == SlotState::kNotPrepared) break;
    if (slot.state == SlotState::kReady) {
      taken = &slot.section;
      break;
    }
    // A cancel before the file was begun: no thread begins it now, and it is not complete.
    if (slot.state == SlotState::kOpen && encoder_.CancelRequested()) {
      slot.state = SlotState::kReady;
      taken = &slot.section;
      break;
    }
    LeaveCriticalSection(&lock_);
    WaitForSingleObject(ready_, kWaitStepMs);
    EnterCriticalSection(&lock_);
  }
  LeaveCriticalSection(&lock_);
  return taken;
}

void SectionPrefetch::Done(int32_t index) {
  if (workerCount_ == 0 || index < 0 || index >= count_) return;
  Slot& slot = slots_[index];
  Clear(slot.section);
  EnterCriticalSection(&lock_);
  reserved_ -= slot.reserved;
  slot.reserved = 0;
  WakeOne();
  LeaveCriticalSection(&lock_);
}

}  // namespace kv
