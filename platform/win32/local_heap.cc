// The local heap: LocalAlloc and LocalFree over the C heap.
#include <cstdlib>
#include <cstring>

#include "kvarchiv/platform/winbase.h"

extern "C" {

HLOCAL WINAPI LocalAlloc(UINT flags, SIZE_T bytes) {
  // A zero-byte request still yields a distinct block, as on Windows.
  void* block = (flags & LMEM_ZEROINIT) ? std::calloc(bytes ? bytes : 1, 1) : std::malloc(bytes ? bytes : 1);
  if (block == nullptr) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return block;
}

HLOCAL WINAPI LocalFree(HLOCAL block) {
  std::free(block);
  return nullptr;
}

}  // extern "C"
