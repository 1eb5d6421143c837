// Threads: _beginthreadex over pthreads. The thread object is signalled when the start routine
// returns, so its handle can be waited on any number of times until CloseHandle; a wait that sees
// it signalled also joins the thread, so that, as on Windows, the thread has wholly ended (its
// last frees and thread-local destructors included) when the wait returns.
#include <limits.h>
#include <openssl/crypto.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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

class ThreadObject : public KernelObject {
 public:
  static constexpr Kind kHandleKind = Kind::kKernel;

  explicit ThreadObject(bool suspended) : suspended_(suspended) {}

  ~ThreadObject() override {
    // Nobody waited for it: the system reclaims the thread when it ends (it may be this thread).
    if (native_set_ && !joined_) pthread_detach(native_);
  }

  DWORD Wait(DWORD milliseconds) override {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      auto ended = [this] { return ended_; };
      if (milliseconds == INFINITE) {
        changed_.wait(lock, ended);
      } else if (!changed_.wait_for(lock, std::chrono::milliseconds(milliseconds), ended)) {
        return WAIT_TIMEOUT;
      }
    }
    JoinOnce();
    return WAIT_OBJECT_0;
  }

  // Records the pthread behind the object (before anyone can wait on its handle).
  void SetNative(pthread_t native) {
    std::lock_guard<std::mutex> lock(join_mutex_);
    native_ = native;
    native_set_ = true;
  }

  DWORD exit_code() {
    std::lock_guard<std::mutex> lock(mutex_);
    return ended_ ? exit_code_ : STILL_ACTIVE;
  }

  // Returns the previous suspend count (0 when the thread already runs).
  DWORD Resume() {
    std::lock_guard<std::mutex> lock(mutex_);
    const DWORD previous = suspended_ ? 1 : 0;
    suspended_ = false;
    changed_.notify_all();
    return previous;
  }

  // Called by the new thread: publishes its id, then waits while it is suspended.
  void Started(DWORD id) {
    std::unique_lock<std::mutex> lock(mutex_);
    id_ = id;
    changed_.notify_all();
    changed_.wait(lock, [this] { return !suspended_; });
  }

  DWORD WaitForId() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return id_ != 0; });
    return id_;
  }

  void Finish(DWORD code) {
    std::lock_guard<std::mutex> lock(mutex_);
    exit_code_ = code;
    ended_ = true;
    changed_.notify_all();
  }

 private:
  // After the start routine returned, the rest of the thread's exit is short; waiting for it here
  // keeps a fork or exit right after the wait from meeting a thread that still holds a lock.
  void JoinOnce() {
    std::lock_guard<std::mutex> lock(join_mutex_);
    if (!native_set_ || joined_ || pthread_equal(native_, pthread_self())) return;
    pthread_join(native_, nullptr);
    joined_ = true;
  }

  std::mutex join_mutex_;
  pthread_t native_{};
  bool native_set_ = false;
  bool joined_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool suspended_;
  DWORD id_ = 0;
  bool ended_ = false;
  DWORD exit_code_ = STILL_ACTIVE;
};

struct StartBlock {
  std::shared_ptr<ThreadObject> thread;
  _beginthreadex_proc_type start;
  void* argument;
};

// An exception escaping the start routine ends the process, as an unhandled one does on Windows.
void* RunThread(void* raw) noexcept {
  std::unique_ptr<StartBlock> block(static_cast<StartBlock*>(raw));
  block->thread->Started(static_cast<DWORD>(gettid()));
  const unsigned code = block->start(block->argument);
  // OpenSSL's per-thread state goes before waiters are released, as a thread's own state does on
  // Windows before its handle is signalled; a process may exit right after the wait.
  OPENSSL_thread_stop();
  block->thread->Finish(code);
  return nullptr;
}

uintptr_t FailThread(int error, DWORD code) {
  errno = error;
  SetLastError(code);
  return 0;
}

// A pthread stack size for the requested one: at least the system minimum, whole pages.
size_t StackSize(unsigned requested) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t size = std::max<size_t>(requested, PTHREAD_STACK_MIN);
  return (size + page - 1) / page * page;
}

}  // namespace
}  // namespace kvplatform

using kvplatform::ThreadObject;

extern "C" {

uintptr_t _beginthreadex(void* /*security*/, unsigned stack_size, _beginthreadex_proc_type start, void* arglist,
                         unsigned initflag, unsigned* thrdaddr) {
  try {
    if (start == nullptr || (initflag & ~CREATE_SUSPENDED) != 0) {
      return kvplatform::FailThread(EINVAL, ERROR_INVALID_PARAMETER);
    }
    auto thread = std::make_shared<ThreadObject>((initflag & CREATE_SUSPENDED) != 0);
    auto block = std::make_unique<kvplatform::StartBlock>(kvplatform::StartBlock{thread, start, arglist});
    HANDLE handle = kvplatform::AddHandle(thread);

    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_JOINABLE);
    int error = stack_size != 0 ? pthread_attr_setstacksize(&attributes, kvplatform::StackSize(stack_size)) : 0;
    pthread_t id;
    if (error == 0) error = pthread_create(&id, &attributes, kvplatform::RunThread, block.get());
    pthread_attr_destroy(&attributes);
    if (error != 0) {
      kvplatform::TakeHandle(handle, kvplatform::HandleObject::Kind::kKernel);
      const bool resources = error == EAGAIN || error == ENOMEM;
      return kvplatform::FailThread(resources ? EAGAIN : EINVAL,
                                    resources ? ERROR_NOT_ENOUGH_MEMORY : ERROR_INVALID_PARAMETER);
    }
    block.release();  // the new thread owns it now
    thread->SetNative(id);
    const DWORD thread_id = thread->WaitForId();
    if (thrdaddr != nullptr) *thrdaddr = thread_id;
    return reinterpret_cast<uintptr_t>(handle);
  } catch (...) {
    return kvplatform::FailThread(EAGAIN, ERROR_NOT_ENOUGH_MEMORY);  // the thread's records could not be made
  }
}

DWORD WINAPI ResumeThread(HANDLE handle) {
  return kvplatform::Win32Guard<DWORD>(static_cast<DWORD>(-1), [&]() -> DWORD {
    std::shared_ptr<ThreadObject> thread = kvplatform::FindHandleOf<ThreadObject>(handle);
    if (!thread) {
      SetLastError(ERROR_INVALID_HANDLE);
      return static_cast<DWORD>(-1);
    }
    return thread->Resume();
  });
}

BOOL WINAPI GetExitCodeThread(HANDLE handle, LPDWORD exit_code) {
  return kvplatform::Win32Guard<BOOL>(FALSE, [&]() -> BOOL {
    std::shared_ptr<ThreadObject> thread = kvplatform::FindHandleOf<ThreadObject>(handle);
    if (!thread) return kvplatform::Fail(ERROR_INVALID_HANDLE);
    if (exit_code == nullptr) return kvplatform::Fail(ERROR_INVALID_PARAMETER);
    *exit_code = thread->exit_code();
    return TRUE;
  });
}

DWORD WINAPI GetCurrentThreadId(void) { return static_cast<DWORD>(gettid()); }

}  // extern "C"
