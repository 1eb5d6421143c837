// Events: manual-reset and auto-reset, waited on with WaitForSingleObject like any kernel object.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "kvarchiv/platform/winbase.h"
#include "win32/errors.h"
#include "win32/guard.h"
#include "win32/handle_table.h"

namespace kvplatform {
namespace {

// Win32 events are built here from a mutex, a condition variable and a flag. CreateEventW puts an
// EventObject in the handle table; SetEvent and ResetEvent look it up there and change the flag
// that Wait blocks on. After construction the flag is touched only under the mutex, so a Set that
// comes before the Wait is not lost: the flag stays up until an auto-reset wait takes it or Reset
// lowers it.
class EventObject : public KernelObject {
 public:
  static constexpr Kind kHandleKind = Kind::kKernel;

  EventObject(bool manual_reset, bool signalled) : manual_reset_(manual_reset), signalled_(signalled) {}

  DWORD Wait(DWORD milliseconds) override {
    std::unique_lock<std::mutex> lock(mutex_);
    auto signalled = [this] { return signalled_; };
    // INFINITE is 0xFFFFFFFF, which as a plain count of milliseconds would time out after about
    // 49.7 days, so it takes the wait that has no deadline.
    if (milliseconds == INFINITE) {
      changed_.wait(lock, signalled);
    } else if (!changed_.wait_for(lock, std::chrono::milliseconds(milliseconds), signalled)) {
      return WAIT_TIMEOUT;
    }
    // An auto-reset event lets exactly this one wait through.
    if (!manual_reset_) signalled_ = false;
    return WAIT_OBJECT_0;
  }

  void Set() {
    std::lock_guard<std::mutex> lock(mutex_);
    signalled_ = true;
    if (manual_reset_) {
      changed_.notify_all();
    } else {
      // Waking one waiter is enough, since it takes the signal with it. Two calls to Set with no
      // wait between them still let just one wait through.
      changed_.notify_one();
    }
  }

  void Reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Nobody is notified, because waiters only wait for the flag to rise.
    signalled_ = false;
  }

 private:
  const bool manual_reset_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool signalled_;
};

}  // namespace
}  // namespace kvplatform

using kvplatform::EventObject;

extern "C" {

HANDLE WINAPI CreateEventW(LPSECURITY_ATTRIBUTES /*security*/, BOOL manual_reset, BOOL initial_state, LPCWSTR name) {
  return kvplatform::Win32Guard<HANDLE>(nullptr, [&]() -> HANDLE {
    if (name != nullptr) {
      SetLastError(ERROR_NOT_SUPPORTED);
      return nullptr;
    }
    HANDLE handle = kvplatform::AddHandle(std::make_shared<EventObject>(manual_reset != FALSE, initial_state != FALSE));
    SetLastError(0);
    return handle;
  });
}

BOOL WINAPI SetEvent(HANDLE handle) {
  return kvplatform::Win32Guard<BOOL>(FALSE, [&]() -> BOOL {
    std::shared_ptr<EventObject> event = kvplatform::FindHandleOf<EventObject>(handle);
    if (!event) return kvplatform::Fail(ERROR_INVALID_HANDLE);
    event->Set();
    return TRUE;
  });
}

BOOL WINAPI ResetEvent(HANDLE handle) {
  return kvplatform::Win32Guard<BOOL>(FALSE, [&]() -> BOOL {
    std::shared_ptr<EventObject> event = kvplatform::FindHandleOf<EventObject>(handle);
    if (!event) return kvplatform::Fail(ERROR_INVALID_HANDLE);
    event->Reset();
    return TRUE;
  });
}

}  // extern "C"
