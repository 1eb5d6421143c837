// SectionPrefetch: makes the sections of an archive's small files ahead of the writer, on a pool of
// threads. Each file is protected into memory through the same chain as the writer's own (body,
// then the header with its signature and key wraps, the section line and information block), so
// the writer, taking the files in order, writes a made section as it is; bigger files, and every
// file when one thread is allowed, stay the writer's. A bounded window of files ahead keeps the
// memory below kWindowBytes plus what each thread's chain holds, whatever the files.
#ifndef KVARCHIV_ENCODE_SECTION_PREFETCH_H_
#define KVARCHIV_ENCODE_SECTION_PREFETCH_H_

#include <cstdint>

#include "base/binary_data.h"
#include "base/win.h"

namespace kv {

class ArchiveEncoder;
class ArchiveFile;
class MemoryOutputStream;

// One file's section as made ahead, from its start marker through its body; the writer adds the
// file's end line.
struct PreparedSection {
  // 0, or the code of the failed step (named as the writer's log names it); nothing else is set.
  DWORD code = 0;
  const char* step = nullptr;
  // The whole source went into the body; false when a cancel stopped it.
  bool complete = false;
  // Content bytes read from the source, for the encoder's progress.
  uint64_t content = 0;
  // The section line, information block and header block.
  BinaryData head;
  // The body as it goes into the archive; null when the protection failed or stopped.
  MemoryOutputStream* body = nullptr;
};

class SectionPrefetch {
 public:
  // Source files up to this size are made ahead, compressed or not.
  static constexpr uint64_t kLargestPrepared = 512u << 10;
  // The most the sections made or being made ahead may hold in all.
  static constexpr uint64_t kWindowBytes = 12u << 20;
  // Files a thread may be ahead of the writer.
  static constexpr uint32_t kFilesAheadPerThread = 16;

  explicit SectionPrefetch(ArchiveEncoder& encoder);
  // Stops the threads and drops every section not yet taken.
  ~SectionPrefetch();
  SectionPrefetch(const SectionPrefetch&) = delete;
  SectionPrefetch& operator=(const SectionPrefetch&) = delete;

  // Starts up to threads threads over the encoder's files. With fewer than 2, or when no thread
  // or memory can be had, nothing is made ahead and every file stays the writer's.
  void Start(unsigned threads);
  // The section of file index (taken in order), once it is made; null when the file is not made
  // ahead (the writer protects it itself). A cancel seen before the file was begun gives a
  // section that is not complete. The section stays valid until Done.
  const PreparedSection* Take(int32_t index);
  // Drops the section of file index once it is written, making room for the files after it.
  void Done(int32_t index);
  // Stops the threads (each ends after its current block) and waits for them.
  void Stop();

 private:
  enum class SlotState { kOpen, kNotPrepared, kWorking, kReady };

  struct Slot {
    ArchiveFile* file = nullptr;
    SlotState state = SlotState::kOpen;
    // Whether the size below was taken.
    bool sized = false;
    // Memory held for the section while it is made and until the writer drops it.
    uint64_t reserved = 0;
    uint32_t expected = 0;
    PreparedSection section;
  };

  static unsigned __stdcall WorkerProc(void* self);
  void Work();
  // Under the lock: the next file a thread may make, or -1 when the thread is to end.
  int32_t Claim();
  // Makes the slot's section (no lock held).
  void Prepare(Slot& slot);
  // Under the lock: lets one waiting thread look at the window again.
  void WakeOne();
  // Drops what a slot's section holds.
  static void Clear(PreparedSection& section);

  ArchiveEncoder& encoder_;
  Slot* slots_;
  int32_t count_;
  // The next file to look at, the file the writer is on, how many files may be ahead of it.
  int32_t next_;
  int32_t writing_;
  int32_t ahead_;
  uint64_t reserved_;
  // Threads waiting for room in the window.
  int32_t waiting_;
  bool stopping_;
  bool failed_;
  CRITICAL_SECTION lock_;
  // Auto reset: lets one waiting thread look at the window again (it moved, or the threads stop).
  HANDLE room_;
  // Auto reset: set when a slot was decided or made.
  HANDLE ready_;
  HANDLE* workers_;
  unsigned workerCount_;
};

}  // namespace kv

#endif  // KVARCHIV_ENCODE_SECTION_PREFETCH_H_
