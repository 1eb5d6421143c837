#include "certstore/store_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>

#include "certstore/store_files.h"
#include "kvarchiv/platform/winbase.h"
#include "win32/errors.h"

namespace kvplatform::certstore {
namespace {

constexpr DWORD kNotLocked = 158;  // ERROR_NOT_LOCKED

// The threads of one process take turns through the mutex; the flock keeps other processes out.
struct LockState {
  std::recursive_mutex mutex;
  int fd = -1;
  unsigned depth = 0;
};

LockState& State() {
  static LockState* state = new LockState();  // never destroyed: used until the process ends
  return *state;
}

}  // namespace

DWORD LockStoreFolder() {
  LockState& state = State();
  state.mutex.lock();
  if (state.depth > 0) {
    ++state.depth;
    return 0;
  }
  std::string folder;
  DWORD error = StoreFolderPath(&folder) ? MakePrivateFolder(folder) : ERROR_PATH_NOT_FOUND;
  int fd = -1;
  if (error == 0) {
    const std::string path = folder + "/.lock";
    fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) error = Win32ErrorForPath(errno, path.c_str());
  }
  while (error == 0 && flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) error = Win32ErrorFromErrno(errno);
  }
  if (error != 0) {
    if (fd >= 0) close(fd);
    state.mutex.unlock();
    return error;
  }
  state.fd = fd;
  state.depth = 1;
  return 0;
}

DWORD UnlockStoreFolder() {
  LockState& state = State();
  if (!state.mutex.try_lock()) return kNotLocked;
  // try_lock nests on the owning thread; a thread that holds no lock sees depth 0.
  if (state.depth == 0) {
    state.mutex.unlock();
    return kNotLocked;
  }
  state.mutex.unlock();
  if (--state.depth == 0) {
    close(state.fd);  // releases the flock
    state.fd = -1;
  }
  state.mutex.unlock();
  return 0;
}

}  // namespace kvplatform::certstore
