// GetSystemInfo: the processors this process may run on (its affinity, as a Windows process sees
// the processors of its group) and the page size.
#include <sched.h>
#include <unistd.h>

#include <cstring>

#include "kvarchiv/platform/winbase.h"

extern "C" {

void WINAPI GetSystemInfo(LPSYSTEM_INFO info) {
  if (info == nullptr) return;
  std::memset(info, 0, sizeof *info);
  info->DUMMYUNIONNAME.DUMMYSTRUCTNAME.wProcessorArchitecture = PROCESSOR_ARCHITECTURE_AMD64;
  const long page = sysconf(_SC_PAGESIZE);
  info->dwPageSize = page > 0 ? static_cast<DWORD>(page) : 4096u;
  info->dwAllocationGranularity = 65536u;
  long processors = 0;
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) processors = CPU_COUNT(&allowed);
  if (processors <= 0) processors = sysconf(_SC_NPROCESSORS_ONLN);
  if (processors <= 0) processors = 1;
  info->dwNumberOfProcessors = static_cast<DWORD>(processors);
  DWORD_PTR mask = 0;
  for (long i = 0; i < processors && i < static_cast<long>(8 * sizeof mask); ++i) mask |= DWORD_PTR{1} << i;
  info->dwActiveProcessorMask = mask;
  info->dwProcessorType = 8664u;  // PROCESSOR_AMD_X8664
  info->wProcessorLevel = 6;
}

}  // extern "C"
