// IsBadReadPtr and IsBadWritePtr without faulting: the kernel reads (and writes back) one byte of
// every page of the range on behalf of this process and reports EFAULT for a page that is not
// mapped with the needed protection.
#include <limits.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstdint>

#include "kvarchiv/platform/winbase.h"

namespace {

// Pages probed per system call (well below the kernel's iovec limit); the buffers live on the stack.
constexpr size_t kPagesPerCall = 64;
static_assert(kPagesPerCall <= IOV_MAX, "too many iovecs per call");

bool TransferAll(pid_t self, const iovec* local, const iovec* remote, size_t count, bool write) {
  const ssize_t done = write ? process_vm_writev(self, local, count, remote, count, 0)
                             : process_vm_readv(self, local, count, remote, count, 0);
  return done == static_cast<ssize_t>(count);
}

// True when every page of [address, address + bytes) is readable (and, for write, writable). Each
// page's probed byte is read and written back unchanged.
bool RangeAccessible(const void* address, UINT_PTR bytes, bool write) {
  if (bytes == 0) return true;
  if (address == nullptr) return false;
  const uintptr_t first = reinterpret_cast<uintptr_t>(address);
  if (first + (bytes - 1) < first) return false;  // wraps around the address space
  const uintptr_t last = first + (bytes - 1);
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const pid_t self = getpid();

  unsigned char values[kPagesPerCall];
  iovec local[kPagesPerCall];
  iovec remote[kPagesPerCall];
  size_t count = 0;
  uintptr_t probe = first;
  for (;;) {
    local[count] = {&values[count], 1};
    remote[count] = {reinterpret_cast<void*>(probe), 1};
    ++count;
    const uintptr_t next_page = (probe / page + 1) * page;
    const bool at_end = next_page == 0 || next_page > last;
    if (count == kPagesPerCall || at_end) {
      if (!TransferAll(self, local, remote, count, false)) return false;
      if (write && !TransferAll(self, local, remote, count, true)) return false;
      count = 0;
    }
    if (at_end) return true;
    probe = next_page;
  }
}

}  // namespace

extern "C" {

BOOL WINAPI IsBadReadPtr(const void* address, UINT_PTR bytes) {
  return RangeAccessible(address, bytes, false) ? FALSE : TRUE;
}

BOOL WINAPI IsBadWritePtr(void* address, UINT_PTR bytes) {
  return RangeAccessible(address, bytes, true) ? FALSE : TRUE;
}

}  // extern "C"
