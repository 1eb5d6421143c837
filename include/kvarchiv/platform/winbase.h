/* Win32 basics: last error, local heap, critical sections, threads, text conversion,
 * the run-time library's case-insensitive string functions and the memory probes. */
#ifndef KVARCHIV_PLATFORM_WINBASE_H_
#define KVARCHIV_PLATFORM_WINBASE_H_

#include "kvarchiv/platform/wintypes.h"

KV_EXTERN_C_BEGIN

/* Last error: one value per thread, 0 in a new thread. */
KVPLATFORM_API DWORD WINAPI GetLastError(void);
KVPLATFORM_API void WINAPI SetLastError(DWORD code);

/* Local heap. LocalAlloc returns null with ERROR_NOT_ENOUGH_MEMORY when memory runs out;
 * LocalFree returns null on success (and for a null block). */
#define LMEM_FIXED 0x0000u
#define LMEM_ZEROINIT 0x0040u
#define LPTR (LMEM_FIXED | LMEM_ZEROINIT)
KVPLATFORM_API HLOCAL WINAPI LocalAlloc(UINT flags, SIZE_T bytes);
KVPLATFORM_API HLOCAL WINAPI LocalFree(HLOCAL block);

/* Critical sections are re-entrant: the owning thread may enter again and must leave as often. */
typedef struct _CRITICAL_SECTION {
  void* opaque[8]; /* room for the platform's recursive mutex */
} CRITICAL_SECTION, *PCRITICAL_SECTION, *LPCRITICAL_SECTION;
KVPLATFORM_API void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION section);
KVPLATFORM_API BOOL WINAPI InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION section, DWORD spin);
KVPLATFORM_API void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION section);
KVPLATFORM_API void WINAPI EnterCriticalSection(LPCRITICAL_SECTION section);
KVPLATFORM_API BOOL WINAPI TryEnterCriticalSection(LPCRITICAL_SECTION section);
KVPLATFORM_API void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION section);

/* Threads. _beginthreadex returns the thread's handle (0 on failure, errno and last error set);
 * the handle stays waitable until CloseHandle, also after the thread has ended. initflag is 0 or
 * CREATE_SUSPENDED; stack_size 0 takes the default; security is not interpreted. *thrdaddr receives
 * the id GetCurrentThreadId gives inside the thread. An exception escaping the start routine ends
 * the process, as an unhandled one does on Windows. */
#define WAIT_OBJECT_0 0x00000000u
#define WAIT_ABANDONED 0x00000080u
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xFFFFFFFFu
#define STILL_ACTIVE 259u
#define CREATE_SUSPENDED 0x00000004u
typedef unsigned(__stdcall* _beginthreadex_proc_type)(void*);
KVPLATFORM_API uintptr_t _beginthreadex(void* security, unsigned stack_size, _beginthreadex_proc_type start,
                                        void* arglist, unsigned initflag, unsigned* thrdaddr);
/* ResumeThread starts a thread created with CREATE_SUSPENDED and returns the previous suspend count
 * (1, then 0); (DWORD)-1 with last error on failure. */
KVPLATFORM_API DWORD WINAPI ResumeThread(HANDLE thread);
/* WAIT_OBJECT_0 once the object is signalled (a thread: it has ended; a file: always), WAIT_TIMEOUT
 * after the time-out, WAIT_FAILED with ERROR_INVALID_HANDLE for a handle that is not open. */
KVPLATFORM_API DWORD WINAPI WaitForSingleObject(HANDLE handle, DWORD milliseconds);
/* STILL_ACTIVE while the thread runs, then the value its start routine returned. */
KVPLATFORM_API BOOL WINAPI GetExitCodeThread(HANDLE thread, LPDWORD exit_code);
/* Closes a thread or file handle; FALSE with ERROR_INVALID_HANDLE for any other value. */
KVPLATFORM_API BOOL WINAPI CloseHandle(HANDLE handle);
KVPLATFORM_API DWORD WINAPI GetCurrentThreadId(void);
/* Sleep(0) yields; Sleep(INFINITE) never returns. */
KVPLATFORM_API void WINAPI Sleep(DWORD milliseconds);
/* Milliseconds since the system started; GetTickCount wraps after 49.7 days. */
KVPLATFORM_API DWORD WINAPI GetTickCount(void);
KVPLATFORM_API ULONGLONG WINAPI GetTickCount64(void);

/* Events. CreateEventW returns the event's handle, or null with last error. A manual-reset event
 * stays signalled until ResetEvent; an auto-reset one lets one wait through and is then unsignalled
 * again. WaitForSingleObject waits on it and CloseHandle closes it. Named events are not offered
 * here: a name gives null with ERROR_NOT_SUPPORTED. SetEvent and ResetEvent give FALSE with
 * ERROR_INVALID_HANDLE for a handle that is not an open event. */
KVPLATFORM_API HANDLE WINAPI CreateEventW(LPSECURITY_ATTRIBUTES security, BOOL manual_reset, BOOL initial_state,
                                          LPCWSTR name);
KVPLATFORM_API BOOL WINAPI SetEvent(HANDLE event);
KVPLATFORM_API BOOL WINAPI ResetEvent(HANDLE event);

/* System information, as 64-bit Windows lays it out. dwNumberOfProcessors is the number of logical
 * processors this process may run on (at least 1); dwPageSize the page size. */
#define PROCESSOR_ARCHITECTURE_AMD64 9u
typedef struct _SYSTEM_INFO {
  union {
    DWORD dwOemId;
    struct {
      WORD wProcessorArchitecture;
      WORD wReserved;
    } DUMMYSTRUCTNAME;
  } DUMMYUNIONNAME;
  DWORD dwPageSize;
  LPVOID lpMinimumApplicationAddress;
  LPVOID lpMaximumApplicationAddress;
  DWORD_PTR dwActiveProcessorMask;
  DWORD dwNumberOfProcessors;
  DWORD dwProcessorType;
  DWORD dwAllocationGranularity;
  WORD wProcessorLevel;
  WORD wProcessorRevision;
} SYSTEM_INFO, *LPSYSTEM_INFO;
KVPLATFORM_API void WINAPI GetSystemInfo(LPSYSTEM_INFO info);

/* Text conversion. The system's code pages (CP_ACP, CP_OEMCP, CP_MACCP, CP_THREAD_ACP) are UTF-8
 * here; wide text is wchar_t (UTF-32). Lengths of -1 include the terminator; an output size of 0 asks
 * for the size needed; too little room gives 0 with ERROR_INSUFFICIENT_BUFFER.
 * MultiByteToWideChar turns ill-formed UTF-8 into U+FFFD, or fails with ERROR_NO_UNICODE_TRANSLATION
 * under MB_ERR_INVALID_CHARS. WideCharToMultiByte writes the default character ("?" unless given)
 * for a value UTF-8 cannot carry (a surrogate, above U+10FFFF) and sets *used_default; with CP_UTF8,
 * as on Windows, default_char and used_default must be null, such a value becomes U+FFFD and
 * WC_ERR_INVALID_CHARS makes it fail with ERROR_NO_UNICODE_TRANSLATION. */
#define CP_ACP 0u
#define CP_OEMCP 1u
#define CP_MACCP 2u
#define CP_THREAD_ACP 3u
#define CP_UTF8 65001u
#define MB_PRECOMPOSED 0x00000001u
#define MB_ERR_INVALID_CHARS 0x00000008u
#define WC_ERR_INVALID_CHARS 0x00000080u
#define WC_NO_BEST_FIT_CHARS 0x00000400u
KVPLATFORM_API int WINAPI MultiByteToWideChar(UINT code_page, DWORD flags, LPCCH text, int bytes, LPWSTR wide,
                                              int wide_chars);
KVPLATFORM_API int WINAPI WideCharToMultiByte(UINT code_page, DWORD flags, LPCWCH wide, int wide_chars, LPSTR text,
                                              int bytes, LPCCH default_char, LPBOOL used_default);

/* Run-time library string functions with their Windows names, in the default "C" locale (only A-Z
 * fold). A null argument gives _NLSCMPERROR (comparisons) or EINVAL, with errno EINVAL. _strlwr_s and
 * _wcslwr_s give EINVAL and an empty text when no terminator lies within size. */
#define _NLSCMPERROR 2147483647
KVPLATFORM_API int _stricmp(const char* a, const char* b);
KVPLATFORM_API int _strnicmp(const char* a, const char* b, size_t count);
KVPLATFORM_API int _wcsicmp(const wchar_t* a, const wchar_t* b);
KVPLATFORM_API errno_t _strlwr_s(char* text, size_t size);
KVPLATFORM_API errno_t _wcslwr_s(wchar_t* text, size_t size);

/* Memory probes: nonzero when some byte of the range cannot be read (written). They never fault.
 * An empty range is never bad; a null address with a nonempty range always is. */
KVPLATFORM_API BOOL WINAPI IsBadReadPtr(const void* address, UINT_PTR bytes);
KVPLATFORM_API BOOL WINAPI IsBadWritePtr(void* address, UINT_PTR bytes);

KV_EXTERN_C_END

#endif /* KVARCHIV_PLATFORM_WINBASE_H_ */
