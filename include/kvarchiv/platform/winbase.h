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
 * the handle stays waitable until CloseHandle, also after the thread has ended. */
#define WAIT_OBJECT_0 0x00000000u
#define WAIT_ABANDONED 0x00000080u
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xFFFFFFFFu
#define STILL_ACTIVE 259u
#define CREATE_SUSPENDED 0x00000004u
typedef unsigned(__stdcall* _beginthreadex_proc_type)(void*);
KVPLATFORM_API uintptr_t _beginthreadex(void* security, unsigned stack_size, _beginthreadex_proc_type start,
                                        void* arglist, unsigned initflag, unsigned* thrdaddr);
KVPLATFORM_API DWORD WINAPI WaitForSingleObject(HANDLE handle, DWORD milliseconds);
KVPLATFORM_API BOOL WINAPI GetExitCodeThread(HANDLE thread, LPDWORD exit_code);
KVPLATFORM_API BOOL WINAPI CloseHandle(HANDLE handle);
KVPLATFORM_API DWORD WINAPI GetCurrentThreadId(void);
KVPLATFORM_API void WINAPI Sleep(DWORD milliseconds);
KVPLATFORM_API DWORD WINAPI GetTickCount(void);

/* Text conversion. CP_ACP is UTF-8 here; wide text is wchar_t (UTF-32). */
#define CP_ACP 0u
#define CP_OEMCP 1u
#define CP_UTF8 65001u
#define MB_ERR_INVALID_CHARS 0x00000008u
#define WC_NO_BEST_FIT_CHARS 0x00000400u
KVPLATFORM_API int WINAPI MultiByteToWideChar(UINT code_page, DWORD flags, LPCCH text, int bytes, LPWSTR wide,
                                              int wide_chars);
KVPLATFORM_API int WINAPI WideCharToMultiByte(UINT code_page, DWORD flags, LPCWCH wide, int wide_chars,
                                              LPSTR text, int bytes, LPCCH default_char, LPBOOL used_default);

/* Run-time library string functions with their Windows names. */
KVPLATFORM_API int _stricmp(const char* a, const char* b);
KVPLATFORM_API int _strnicmp(const char* a, const char* b, size_t count);
KVPLATFORM_API int _wcsicmp(const wchar_t* a, const wchar_t* b);
KVPLATFORM_API errno_t _strlwr_s(char* text, size_t size);
KVPLATFORM_API errno_t _wcslwr_s(wchar_t* text, size_t size);

/* Memory probes: nonzero when some byte of the range cannot be read (written). They never fault. */
KVPLATFORM_API BOOL WINAPI IsBadReadPtr(const void* address, UINT_PTR bytes);
KVPLATFORM_API BOOL WINAPI IsBadWritePtr(void* address, UINT_PTR bytes);

KV_EXTERN_C_END

#endif /* KVARCHIV_PLATFORM_WINBASE_H_ */
